/*
 * Synthesises the notification chime and wraps it as a WAV image in memory. buildChimeWav joins
 * the samples of the tones in kTones and puts a header before them; isChimeWav builds the same
 * header again and judges a file by its size and first bytes, without looking at the samples. The
 * tone table and kChimeSampleCount must change together, since the size check rests on that
 * constant.
 */
#include "win32/sound/chime_wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nalvo::win32 {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}

void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

constexpr ChimeTone kTones[] = {
    {659.25, 90, 0.4},
    {880.0, 100, 0.38},
    {1108.73, 230, 0.28},
};

} // namespace

std::vector<std::int16_t> chimeTone(const ChimeTone& tone)
{
    // For 90 ms this is 90 × 44100 / 1000 = 3969. A zero or negative duration gives no samples,
    // and the loop that divides by n is not entered.
    const auto n = static_cast<int>(std::lround(tone.durationMs * static_cast<double>(kChimeSampleRate) / 1000.0));
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    const double w = 2 * std::numbers::pi * tone.frequency;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kChimeSampleRate;
        // The rise from zero takes 220 samples, about 5 ms, which avoids a click at the start. The
        // decay depends on i / n, so a tone of any length ends near exp(-4.5), about 1% of its
        // level.
        const double attack = i < 220 ? i / 220.0 : 1.0;
        const double decay = std::exp(-4.5 * i / n);
        double value = attack * tone.amplitude * decay
            * (std::sin(w * t) + 0.28 * std::sin(2 * w * t) + 0.08 * std::sin(3 * w * t)) * 0.7;
        value = std::clamp(value, -1.0, 1.0);
        out.push_back(static_cast<std::int16_t>(std::round(value * 32767))); // halves away from zero
    }
    return out;
}

std::vector<std::int16_t> chimeSamples()
{
    std::vector<std::int16_t> all;
    all.reserve(kChimeSampleCount);
    for (const auto& tone : kTones) {
        const auto part = chimeTone(tone);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::uint8_t> wavHeader(std::uint32_t dataBytes)
{
    std::vector<std::uint8_t> out;
    out.reserve(kWavHeaderSize);
    putTag(out, "RIFF");
    // RIFF counts what follows its first eight bytes: 37044 data bytes give 37080 in a file of
    // 37088.
    put32(out, dataBytes + 36);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16); // format chunk length
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, kChimeSampleRate);
    put32(out, kChimeSampleRate * 2); // bytes per second
    put16(out, 2); // bytes per frame
    put16(out, 16); // bits per sample
    putTag(out, "data");
    put32(out, dataBytes);
    return out;
}

std::vector<std::uint8_t> wrapWav(std::span<const std::int16_t> samples)
{
    auto out = wavHeader(static_cast<std::uint32_t>(samples.size() * 2));
    out.reserve(kWavHeaderSize + samples.size() * 2);
    // The cast keeps the two's complement bits, so -1 is stored as FF FF.
    for (const std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::uint8_t> buildChimeWav()
{
    return wrapWav(chimeSamples());
}

bool isChimeWav(std::span<const std::uint8_t> head, std::uint64_t fileSize)
{
    if (fileSize != kChimeWavSize || head.size() < kWavHeaderSize)
        return false;
    const auto expected = wavHeader(static_cast<std::uint32_t>(2 * kChimeSampleCount));
    return std::equal(expected.begin(), expected.begin() + kWavHeaderSize, head.begin());
}

} // namespace nalvo::win32
