// The Win32 part of the pictures: JPEG decoded with the system's codecs (WIC).
#include <windows.h>

#include <wincodec.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/win32/Win32Errors.h"

namespace {

// Lets unique_ptr give back a COM reference with Release instead of delete. It is not called for a
// null pointer, so p needs no check.
template <typename T> struct Released {
    void operator()(T* p) const { p->Release(); }
};
template <typename T> using ComPtr = std::unique_ptr<T, Released<T>>;

// Shared end of every WIC call that fails once the factory exists; the HRESULT is dropped.
[[noreturn]] void NotJpeg() {
    throw EReadError(u"picture data is not a JPEG image");
}

} // namespace

// Passes the bytes through a chain of WIC objects: stream, decoder, first frame, converter, then
// the bitmap's pixels. Each raw pointer is wrapped as soon as its call has succeeded, so a throw
// at a later step releases what was made before it, in reverse order.
TBitmap TJPEGImage::Decode(std::string_view jpeg) {
    IWICImagingFactory* rawFactory = nullptr;
    // COM must already be initialised on the calling thread, otherwise this fails and the
    // EReadError carries the system's message.
    const HRESULT made =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(&rawFactory));
    if (FAILED(made)) {
        throw EReadError(SystemError(u"the system's picture codecs are not available",
                                     static_cast<unsigned long>(made)));
    }
    const ComPtr<IWICImagingFactory> factory(rawFactory);

    IWICStream* rawStream = nullptr;
    if (FAILED(factory->CreateStream(&rawStream))) {
        NotJpeg();
    }
    const ComPtr<IWICStream> stream(rawStream);
    // The stream reads the bytes in place; they outlive it.
    if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                            static_cast<DWORD>(jpeg.size())))) {
        NotJpeg();
    }
    IWICBitmapDecoder* rawDecoder = nullptr;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &rawDecoder))) {
        NotJpeg();
    }
    const ComPtr<IWICBitmapDecoder> decoder(rawDecoder);
    GUID container{};
    // The decoder is chosen by the data's content, so a PNG, for example, would get this far; the
    // container format is what turns it away.
    if (FAILED(decoder->GetContainerFormat(&container)) ||
        !IsEqualGUID(container, GUID_ContainerFormatJpeg)) {
        NotJpeg();
    }
    IWICBitmapFrameDecode* rawFrame = nullptr;
    if (FAILED(decoder->GetFrame(0, &rawFrame))) {
        NotJpeg();
    }
    const ComPtr<IWICBitmapFrameDecode> frame(rawFrame);
    IWICFormatConverter* rawConverter = nullptr;
    if (FAILED(factory->CreateFormatConverter(&rawConverter))) {
        NotJpeg();
    }
    const ComPtr<IWICFormatConverter> converter(rawConverter);
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        NotJpeg();
    }
    UINT width = 0;
    UINT height = 0;
    // An empty picture is refused here, so a returned bitmap has at least one pixel.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) {
        NotJpeg();
    }
    TBitmap bitmap{static_cast<int>(width), static_cast<int>(height), {}};
    // Widened before multiplying, so the product is not computed in 32 bits where size_t is
    // larger. Rows are packed without padding: a 3 by 2 picture has 6 pixels, a stride of 12 bytes
    // and 24 bytes in all.
    bitmap.Pixels.resize(static_cast<std::size_t>(width) * height);
    // Blue, green, red, alpha in memory: one 0xAARRGGBB word per pixel on this machine.
    if (FAILED(converter->CopyPixels(nullptr, width * 4,
                                     static_cast<UINT>(bitmap.Pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(bitmap.Pixels.data())))) {
        NotJpeg();
    }
    return bitmap;
}
