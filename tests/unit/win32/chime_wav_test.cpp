/*
 * Checks the generated chime as a finished WAV file in three ways: by reading its bytes directly,
 * through a Python script with its own synthesis, and through the soxi tool. writeChime puts the
 * bytes in a temporary directory so the outside programs can open them. The last test covers
 * isChimeWav, which must turn down anything that differs in size or header.
 */
#include "win32/sound/chime_wav.h"

#include "referee.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace nalvo::win32 {
namespace {

using test::le32;

// The file is closed when f goes out of scope on return, so another program then sees all its
// bytes. The caller must keep dir alive while it uses the path, because the directory is deleted
// with it.
QString writeChime(const QTemporaryDir& dir)
{
    const auto wav = buildChimeWav();
    const QString path = dir.filePath(QStringLiteral("nalvo_chime_v1.wav"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
    return path;
}

TEST(ChimeWav, HasTheDocumentedSizesHeaderAndSamples)
{
    const auto wav = buildChimeWav();
    // 44 header bytes plus 18522 samples of 2 bytes (37044) make 37088. The RIFF length leaves out
    // the first 8 bytes, hence 37080.
    ASSERT_EQ(wav.size(), 37088u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 37080u);
    EXPECT_EQ(le32(wav, 40), 37044u);
    const auto samples = chimeSamples();
    ASSERT_EQ(samples.size(), 18522u);
    EXPECT_EQ(samples.front(), 0); // the attack starts at 0
    // The sample count is 44100 times the milliseconds over 1000: 90 ms gives 3969, 100 ms 4410
    // and 230 ms 10143, together the 18522 above.
    EXPECT_EQ(chimeTone({659.25, 90, 0.4}).size(), 3969u);
    EXPECT_EQ(chimeTone({880.0, 100, 0.38}).size(), 4410u);
    EXPECT_EQ(chimeTone({1108.73, 230, 0.28}).size(), 10143u);
    // Each tone starts again from silence: no gap, but a fresh attack.
    EXPECT_EQ(samples[3969], 0);
    EXPECT_EQ(samples[3969 + 4410], 0);
}

TEST(ChimeWav, AgreesWithPythonsWaveReaderAndAnIndependentSynthesis)
{
    QTemporaryDir dir;
    const QString path = writeChime(dir);
    const auto r = test::runReferee(QStringLiteral("chime_referee.py"), {path});
    EXPECT_EQ(r["size"].toInt(), 37088);
    EXPECT_EQ(r["channels"].toInt(), 1);
    EXPECT_EQ(r["rate"].toInt(), 44100);
    EXPECT_EQ(r["width"].toInt(), 2);
    EXPECT_EQ(r["frames"].toInt(), 18522);
    EXPECT_EQ(r["reference_frames"].toInt(), 18522);
    EXPECT_EQ(r["riff"].toString(), "RIFF");
    EXPECT_EQ(r["riff_len"].toInt(), 37080);
    EXPECT_EQ(r["wave"].toString(), "WAVE");
    EXPECT_EQ(r["fmt"].toString(), "fmt ");
    EXPECT_EQ(r["fmt_len"].toInt(), 16);
    EXPECT_EQ(r["pcm"].toInt(), 1);
    // 44100 frames a second of one 2-byte sample each.
    EXPECT_EQ(r["byte_rate"].toInt(), 88200);
    EXPECT_EQ(r["align"].toInt(), 2);
    EXPECT_EQ(r["bits"].toInt(), 16);
    EXPECT_EQ(r["data"].toString(), "data");
    EXPECT_EQ(r["data_len"].toInt(), 37044);
    EXPECT_EQ(r["first"].toInt(), 0);
    EXPECT_LE(r["peak"].toInt(), 32767);
    EXPECT_GT(r["peak"].toInt(), 5000); // audible, not silence
    // The default of 99 makes a missing key fail instead of passing as 0. A difference of one step
    // is allowed, since two syntheses may round a sample differently.
    EXPECT_LE(r["worst_difference"].toInt(99), 1);
}

TEST(ChimeWav, SoxReadsItAsThirtySevenThousandBytesOfSixteenBitMono)
{
    QTemporaryDir dir;
    const QString path = writeChime(dir);
    QProcess soxi;
    soxi.start(QStringLiteral("/usr/bin/soxi"), {QStringLiteral("-V0"), QStringLiteral("-t"), path});
    // This is also false when the program cannot be started, so a machine without soxi fails here.
    ASSERT_TRUE(soxi.waitForFinished(30000));
    EXPECT_EQ(soxi.readAllStandardOutput().trimmed(), "wav");
    const std::pair<const char*, const char*> cases[] = {{"-r", "44100"}, {"-c", "1"}, {"-s", "18522"}, {"-b", "16"}};
    for (const auto& [flag, want] : cases) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/soxi"), {QString::fromLatin1(flag), path});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.readAllStandardOutput().trimmed(), want) << flag;
    }
}

TEST(ChimeWav, OnlyTheExactSizeAndHeaderCountAsTheChime)
{
    const auto wav = buildChimeWav();
    EXPECT_TRUE(isChimeWav(wav, wav.size()));
    EXPECT_FALSE(isChimeWav(wav, wav.size() - 1)); // cut short
    EXPECT_FALSE(isChimeWav(wav, wav.size() + 2)); // something appended
    // The file size passed is right, but the bytes end one short of the 44-byte header.
    EXPECT_FALSE(isChimeWav({wav.data(), 43}, wav.size()));
    // The flipped bits fall in the RIFF mark, the RIFF length, the channel count, the sample rate,
    // the bits per sample and the first and last byte of the data length. Flipping one bit changes
    // the byte whatever its value was.
    for (const std::size_t at : {0u, 4u, 22u, 24u, 34u, 40u, 43u}) {
        auto bad = wav;
        bad[at] ^= 0x01;
        EXPECT_FALSE(isChimeWav(bad, bad.size())) << "byte " << at;
    }
    const std::vector<std::uint8_t> zeros(kChimeWavSize);
    EXPECT_FALSE(isChimeWav(zeros, zeros.size())); // a file of the right size never written
}

} // namespace
} // namespace nalvo::win32
