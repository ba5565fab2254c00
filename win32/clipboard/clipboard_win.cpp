#include "win32/clipboard/dib.h"

#include "libs/images/picture_limits.h"
#include "libs/images/picture_formats.h"

#include <windows.h>
#include <wincodec.h>

#include <limits>
#include <string_view>
#include <vector>

namespace nalvo::win32 {

namespace {

template <typename T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com()
    {
        if (p)
            p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

struct ComApartment {
    bool entered = false;
    ComApartment()
    {
        // An apartment of either kind already entered serves as well (RPC_E_CHANGED_MODE).
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        entered = SUCCEEDED(hr);
    }
    ~ComApartment()
    {
        if (entered)
            CoUninitialize();
    }
};

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

// The system's image codecs read the picture, but only as one of the raster formats every
// receiver shows, named by its signature (an installed codec never claims other bytes); every
// picture is converted to 8-bit blue, green, red, alpha (opaque when it has no alpha).
bool decode(std::span<const std::uint8_t> bytes, Decoded& out)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max())
        return false;
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto format = images::pictureFormatWithin(view, images::kShownFormats);
    if (!format)
        return false;
    ComApartment apartment;
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()))))
        return false;
    Com<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out()))
        || FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))))
        return false;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
        return false;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out())))
        return false;
    UINT w = 0, h = 0;
    // A peer's picture: the same pixel bound as in the chat, checked before any pixel memory.
    if (FAILED(frame->GetSize(&w, &h)) || !images::picturePixelsWithin(w, h) || !dibBlockSize(w, h))
        return false;
    // And what decoding it whole holds (a progressive JPEG's coefficients beside the picture).
    const auto hold = images::decodeHoldBytes(view, *format, w, h, w, h);
    if (!hold || *hold > (std::int64_t(images::kPictureAllocationLimitMiB) << 20))
        return false;
    const std::uint64_t bytesNeeded = static_cast<std::uint64_t>(w) * h * 4;
    if (bytesNeeded > std::numeric_limits<UINT>::max())
        return false;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.out()))
        || FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)))
        return false;
    out.bgra.resize(static_cast<std::size_t>(bytesNeeded));
    if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(bytesNeeded), out.bgra.data())))
        return false;
    out.width = w;
    out.height = h;
    return true;
}

} // namespace

bool copyImageToWindowsClipboard(std::span<const std::uint8_t> bytes)
{
    Decoded picture;
    if (!decode(bytes, picture))
        return false;
    const auto size = dibBlockSize(picture.width, picture.height);
    if (!size)
        return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, *size);
    if (!block)
        return false;
    void* at = GlobalLock(block);
    if (!at) {
        GlobalFree(block);
        return false;
    }
    const bool written = writeDib({static_cast<std::uint8_t*>(at), *size}, picture.width, picture.height, picture.bgra);
    GlobalUnlock(block);
    if (!written || !OpenClipboard(nullptr)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    const HANDLE placed = SetClipboardData(CF_DIB, block);
    CloseClipboard();
    if (!placed) {
        GlobalFree(block);
        return false;
    }
    return true; // the block belongs to the system now
}

} // namespace nalvo::win32
