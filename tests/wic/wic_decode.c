/* SPDX-License-Identifier: MIT */
/* wic_decode.c - opens a file as every WIC program does and writes its pixels as a raw PBM.
 *
 * usage: wic_decode.exe [--direct] FILE OUT.pbm [FILE OUT.pbm...]
 *
 * Without --direct the file goes through IWICImagingFactory::CreateDecoderFromFilename, which
 * must pick the registered CALS decoder (its container format is checked); with --direct the
 * decoder's class is created by its CLSID and given the file's stream. The frame must be
 * BlackWhite; its pixels are copied out whole and, as a second check, in a rectangle that starts
 * off a byte boundary, which must equal the same part of the whole copy. */
#define COBJMACROS
#include <windows.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* calsfilter-wic.dll's decoder class and container format. */
static const GUID kDecoderClass = {0xed903816, 0xc4f2, 0x4b80, {0xb8, 0x13, 0x87, 0x1e, 0xf3, 0x7e, 0xbd, 0xb1}};
static const GUID kContainerFormat = {0x2d8831c1, 0x1c81, 0x4699, {0xa1, 0xc1, 0x98, 0x6f, 0x22, 0xc7, 0x17, 0xa0}};

/* Returns 1 so that a caller can report and return in one statement; main passes the same value on
   as the exit code. */
static int fail(const char* what, HRESULT hr) {
    printf("wic_decode: %s failed: 0x%08lx\n", what, (unsigned long)hr);
    return 1;
}

/* The length of -1 makes the count include the terminating zero, so the result is a complete
   string. NULL means that the conversion or the allocation failed; the caller frees the result. */
static wchar_t* wide(const char* text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* out = length > 0 ? malloc((size_t)length * sizeof *out) : NULL;
    if (out) MultiByteToWideChar(CP_UTF8, 0, text, -1, out, length);
    return out;
}

/* On success the caller owns one reference to *decoder. After a failure it must not use or release
   *decoder, because the direct path may already have released it. */
static HRESULT openDecoder(IWICImagingFactory* factory, int direct, const wchar_t* path, IWICBitmapDecoder** decoder) {
    if (!direct)
        return IWICImagingFactory_CreateDecoderFromFilename(factory, path, NULL, GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand, decoder);
    IStream* stream = NULL;
    HRESULT hr = SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_WRITE, &stream);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(&kDecoderClass, NULL, CLSCTX_INPROC_SERVER, &IID_IWICBitmapDecoder, (void**)decoder);
    if (SUCCEEDED(hr)) {
        DWORD capability = 0;
        hr = IWICBitmapDecoder_QueryCapability(*decoder, stream, &capability);
        /* The compare is exact: a decoder that reports a further capability flag, or lacks this
           one, counts as failed. */
        if (SUCCEEDED(hr) && capability != WICBitmapDecoderCapabilityCanDecodeAllImages) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = IWICBitmapDecoder_Initialize(*decoder, stream, WICDecodeMetadataCacheOnDemand);
        if (FAILED(hr)) IWICBitmapDecoder_Release(*decoder);
    }
    /* This drops only the reference taken here. By COM's rules a decoder that keeps the stream
       holds its own. */
    IStream_Release(stream);
    return hr;
}

/* The leftmost pixel is the byte's highest bit: x = 10 reads byte 1, shifted right by 5. */
static int bitAt(const BYTE* row, UINT x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

/* The rectangle from (3, 2) to the page's end, copied by itself, against the whole copy. */
static int checkPartialCopy(IWICBitmapFrameDecode* frame, UINT width, UINT height, const BYTE* whole, UINT stride) {
    /* A smaller page leaves nothing right of column 3 or below row 2, so it passes without a
       check. */
    if (width < 4 || height < 3) return 0;
    WICRect rect = {3, 2, (INT)width - 3, (INT)height - 2};
    /* Three bytes more than a row needs, so a copy that ignores the given stride puts its rows in
       the wrong place. A width of 333 gives a rectangle 330 wide, 42 bytes a row and a stride of
       45. */
    UINT partStride = ((UINT)rect.Width + 7) / 8 + 3;
    BYTE* part = calloc((size_t)partStride, (size_t)rect.Height);
    if (!part) return fail("memory", E_OUTOFMEMORY);
    HRESULT hr = IWICBitmapFrameDecode_CopyPixels(frame, &rect, partStride, partStride * (UINT)rect.Height, part);
    if (FAILED(hr)) {
        free(part);
        return fail("CopyPixels of a rectangle", hr);
    }
    /* Pixel (0, 0) of the part is pixel (3, 2) of the whole, so the bits are compared one by one;
       the bytes of the two copies do not line up. */
    for (INT y = 0; y < rect.Height; y++)
        for (INT x = 0; x < rect.Width; x++)
            if (bitAt(part + (size_t)y * partStride, (UINT)x) !=
                bitAt(whole + (size_t)(y + rect.Y) * stride, (UINT)(x + rect.X))) {
                printf("wic_decode: the rectangle's pixel (%d, %d) differs from the whole copy's\n", x, y);
                free(part);
                return 1;
            }
    free(part);
    return 0;
}

/* Inverts the caller's buffer in place, so the pixels are no longer BlackWhite afterwards. */
static int writePbm(const char* name, UINT width, UINT height, BYTE* bits, UINT stride) {
    FILE* out = fopen(name, "wb");
    if (!out) return fail("fopen of the output", E_FAIL);
    fprintf(out, "P4\n%u %u\n", width, height);
    UINT rowBytes = (width + 7) / 8;
    /* Keeps the bits of the last byte that belong to the page. Width 333 uses 5 of them, giving
       0xF8; width 1000 fills the byte, giving 0xFF. */
    BYTE lastMask = (BYTE)(0xFF00u >> (((width - 1) & 7) + 1));
    for (UINT y = 0; y < height; y++) {
        BYTE* row = bits + (size_t)y * stride;
        /* BlackWhite has 1 for white, PBM 1 for black. */
        for (UINT i = 0; i < rowBytes; i++) row[i] = (BYTE)~row[i];
        /* Clears the padding after the inversion, so the output does not depend on what the
           decoder left there. */
        row[rowBytes - 1] &= lastMask;
        fwrite(row, 1, rowBytes, out);
    }
    return fclose(out) == 0 ? 0 : fail("writing the output", E_FAIL);
}

static int decode(IWICImagingFactory* factory, int direct, const char* input, const char* output) {
    wchar_t* path = wide(input);
    IWICBitmapDecoder* decoder = NULL;
    HRESULT hr = path ? openDecoder(factory, direct, path, &decoder) : E_OUTOFMEMORY;
    free(path);
    if (FAILED(hr)) return fail(direct ? "the decoder's Initialize" : "CreateDecoderFromFilename", hr);
    GUID container;
    UINT frames = 0;
    IWICBitmapFrameDecode* frame = NULL;
    hr = IWICBitmapDecoder_GetContainerFormat(decoder, &container);
    /* Checked with --direct too, where it tests the decoder's own answer rather than WIC's choice. */
    if (SUCCEEDED(hr) && !IsEqualGUID(&container, &kContainerFormat)) {
        IWICBitmapDecoder_Release(decoder);
        printf("wic_decode: WIC chose a decoder of another container format\n");
        return 1;
    }
    if (SUCCEEDED(hr)) hr = IWICBitmapDecoder_GetFrameCount(decoder, &frames);
    if (SUCCEEDED(hr) && frames != 1) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = IWICBitmapDecoder_GetFrame(decoder, 0, &frame);
    /* The frame is used after this release, so it has to work without the caller's reference to
       the decoder. */
    IWICBitmapDecoder_Release(decoder);
    if (FAILED(hr)) return fail("the frame", hr);
    UINT width = 0, height = 0;
    WICPixelFormatGUID format;
    hr = IWICBitmapFrameDecode_GetSize(frame, &width, &height);
    if (SUCCEEDED(hr)) hr = IWICBitmapFrameDecode_GetPixelFormat(frame, &format);
    if (SUCCEEDED(hr) && !IsEqualGUID(&format, &GUID_WICPixelFormatBlackWhite)) hr = E_UNEXPECTED;
    UINT stride = (width + 7) / 8;
    BYTE* bits = SUCCEEDED(hr) ? calloc((size_t)stride, (size_t)height) : NULL;
    if (SUCCEEDED(hr) && !bits) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = IWICBitmapFrameDecode_CopyPixels(frame, NULL, stride, stride * height, bits);
    int failed = FAILED(hr) ? fail("the frame's size, format or pixels", hr) : 0;
    if (!failed) failed = checkPartialCopy(frame, width, height, bits, stride);
    IWICBitmapFrameDecode_Release(frame);
    /* Must follow checkPartialCopy, which needs the bits before they are inverted. */
    if (!failed) failed = writePbm(output, width, height, bits, stride);
    free(bits);
    return failed;
}

int main(int argc, char** argv) {
    /* Either 0 or 1, so it also serves as the number of arguments to skip before the first pair. */
    int direct = argc > 1 && strcmp(argv[1], "--direct") == 0;
    int first = 1 + direct;
    if (argc <= first || (argc - first) % 2 != 0) {
        printf("usage: wic_decode.exe [--direct] FILE OUT.pbm [FILE OUT.pbm...]\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (FAILED(hr)) return fail("CoInitializeEx", hr);
    IWICImagingFactory* factory = NULL;
    hr = CoCreateInstance(&CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, &IID_IWICImagingFactory,
                          (void**)&factory);
    int failed = FAILED(hr) ? fail("the WIC imaging factory", hr) : 0;
    /* Stops at the first pair that fails; later files are not tried. Without a factory the loop
       does not run at all. */
    for (int i = first; !failed && i < argc; i += 2) {
        failed = decode(factory, direct, argv[i], argv[i + 1]);
        printf("wic_decode: %s %s\n", argv[i], failed ? "not decoded" : "decoded");
    }
    /* The factory has to go before CoUninitialize closes COM on this thread. */
    if (factory) IWICImagingFactory_Release(factory);
    CoUninitialize();
    return failed;
}
