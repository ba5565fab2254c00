#pragma once

// The notification chime: three tones synthesised into a 16-bit mono PCM WAV file at
// 44.1 kHz. Pure logic, shared by every platform; sound_win.cpp plays the file on Windows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nalvo::win32 {

inline constexpr int kChimeSampleRate = 44100;
inline constexpr std::size_t kWavHeaderSize = 44;
// 3969 + 4410 + 10143 samples of two bytes behind the header.
inline constexpr std::size_t kChimeSampleCount = 18522;
inline constexpr std::size_t kChimeWavSize = kWavHeaderSize + 2 * kChimeSampleCount;
inline constexpr char kChimeFileName[] = "nalvo_chime_v1.wav";

struct ChimeTone {
    double frequency; // Hz
    int durationMs;
    double amplitude; // 0..1
};

// One tone: n = round(duration × rate / 1000) samples, a 220-sample linear attack, an
// exponential decay and two overtones; each value clamped to [-1, 1], scaled by 32767 and
// rounded half away from zero.
std::vector<std::int16_t> chimeTone(const ChimeTone& tone);
// The three tones back to back, no gap.
std::vector<std::int16_t> chimeSamples();
// The 44-byte RIFF/WAVE header for `dataBytes` bytes of samples.
std::vector<std::uint8_t> wavHeader(std::uint32_t dataBytes);
// The header (PCM, mono, 44100 Hz, 16 bits) and the samples, little-endian.
std::vector<std::uint8_t> wrapWav(std::span<const std::int16_t> samples);
std::vector<std::uint8_t> buildChimeWav();

// True when a file of `fileSize` bytes starting with `head` is the chime this build writes:
// the exact size and the exact header. A file cut short by a crash or a full disk fails.
bool isChimeWav(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// Windows only (sound_win.cpp): start playing asynchronously; true when the system accepted.
bool playSoundFile(const std::wstring& path);
bool playSystemAsterisk();

} // namespace nalvo::win32
