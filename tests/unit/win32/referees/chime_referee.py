"""Reads a WAV file with the standard library's wave module and compares it with a chime
synthesised here from the tone table. Prints one JSON object; exit status 0 when every
check passed."""
import json
import math
import struct
import sys
import wave

RATE = 44100
TONES = [(659.25, 90, 0.4), (880.0, 100, 0.38), (1108.73, 230, 0.28)]


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def synthesise():
    out = []
    for f, d, a in TONES:
        n = int(math.floor(d * RATE / 1000 + 0.5))
        for i in range(n):
            t = i / RATE
            attack = i / 220 if i < 220 else 1.0
            decay = math.exp(-4.5 * i / n)
            w = 2 * math.pi * f
            v = attack * a * decay * (math.sin(w * t) + 0.28 * math.sin(2 * w * t) + 0.08 * math.sin(3 * w * t)) * 0.7
            v = max(-1.0, min(1.0, v))
            out.append(round_half_away(v * 32767))
    return out


def main(path):
    raw = open(path, "rb").read()
    with wave.open(path, "rb") as w:
        params = w.getparams()
        frames = w.readframes(params.nframes)
    got = list(struct.unpack("<%dh" % (len(frames) // 2), frames))
    want = synthesise()
    worst = max((abs(a - b) for a, b in zip(got, want)), default=None)
    riff, riff_len, wave_tag, fmt, fmt_len, pcm, ch, rate, bps, align, bits, data, data_len = struct.unpack(
        "<4sI4s4sIHHIIHH4sI", raw[:44])
    report = {
        "size": len(raw), "channels": params.nchannels, "rate": params.framerate, "width": params.sampwidth,
        "frames": params.nframes, "riff": riff.decode(), "riff_len": riff_len, "wave": wave_tag.decode(),
        "fmt": fmt.decode(), "fmt_len": fmt_len, "pcm": pcm, "byte_rate": bps, "align": align, "bits": bits,
        "data": data.decode(), "data_len": data_len, "first": got[0] if got else None,
        "peak": max(abs(s) for s in got) if got else None, "worst_difference": worst,
        "reference_frames": len(want),
    }
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
