// The sign-in values read from the service: byte 0 picks the reader, the rest is its input.
// 0: a QR data URL (or bare base64) as a JSON text; 1: the slide puzzle; 2: the new-device
// challenge; 3: the auth result; 4: the scan session and its status. A valid puzzle's images
// must be exactly the sizes its edges give, and turning them into images must stay in bounds.

#include "data/models/auth_models.h"
#include "libs/json/bounded_json.h"

#include <QCoreApplication>
#include <QImage>

#include <cstddef>
#include <cstdint>

using namespace nalvo;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int selector = data[0] % 5;
    if (selector == 0) {
        // Never more bytes than the base64 after the comma can carry.
        const auto bytes = LoginScanSession::_decodeDataUrl(Json(std::string(text)));
        if (bytes && std::size_t(bytes->size()) > text.size() * 3 / 4 + 3)
            __builtin_trap();
        return 0;
    }
    const Json json = json::parseBounded(text);
    if (json.is_discarded())
        return 0;
    switch (selector) {
    case 1: {
        const SlidePuzzle p = SlidePuzzle::fromJson(json);
        if (p.isValid()) {
            if (p.width < 1 || p.height < 1 || p.piece < 1 || p.width > SlidePuzzle::kMaxEdge
                || p.height > SlidePuzzle::kMaxEdge || p.piece > SlidePuzzle::kMaxEdge)
                __builtin_trap();
            if (p.boardRgba.size() != p.width * p.height * 4 || p.chipRgba.size() != p.piece * p.piece * 4)
                __builtin_trap();
            const QImage board(reinterpret_cast<const uchar*>(p.boardRgba.constData()), int(p.width), int(p.height),
                               int(p.width * 4), QImage::Format_RGBA8888);
            const QImage chip(reinterpret_cast<const uchar*>(p.chipRgba.constData()), int(p.piece), int(p.piece),
                              int(p.piece * 4), QImage::Format_RGBA8888);
            (void)board.copy().pixel(int(p.width - 1), int(p.height - 1));
            (void)chip.copy().pixel(int(p.piece - 1), int(p.piece - 1));
        }
        break;
    }
    case 2:
        if (const auto c = LoginChallenge::tryParse(json)) {
            if (c->challengeToken.isEmpty())
                __builtin_trap();
            (void)c->allowsPassword();
            (void)c->allowsSmsCode();
            (void)c->allowsScan();
        }
        break;
    case 3: {
        const AuthResult r = AuthResult::fromJson(json);
        if (r.user)
            (void)r.user->displayName();
        break;
    }
    default: {
        (void)LoginScanSession::fromJson(json);
        const LoginScanState state = LoginScanState::fromJson(json);
        if (state.operatorNickname && state.operatorNickname->isEmpty())
            __builtin_trap();
        break;
    }
    }
    return 0;
}
