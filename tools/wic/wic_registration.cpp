// SPDX-License-Identifier: MIT
// wic_registration.cpp - what regsvr32 writes for the decoder, in the keys that WIC's component
// enumeration reads: CLSID\{decoder} with its facts, pixel format and patterns, and the decoder's
// instance under the bitmap decoders' category; the file extensions are handed to the shell's
// photo thumbnail provider, so that Explorer draws thumbnails of the files through WIC.
#include "tools/wic/wic_registration.h"

#include <wincodec.h>

#include <cstdint>
#include <string>

#include "tools/wic/wic_codec.h"

namespace calswic {

namespace {

constexpr wchar_t kFriendlyName[] = L"calsfilter CALS Type 1, CALS Type 2 and CT4 Decoder";
constexpr wchar_t kExtensions[] = L".cal,.ct1,.ct2,.ct4";
constexpr const wchar_t* kExtensionList[] = {L".cal", L".ct1", L".ct2", L".ct4"};
constexpr wchar_t kMimeTypes[] = L"image/x-cals,image/x-cals-type2,image/x-ct4";
constexpr wchar_t kVersion[] = CALS_WIC_VERSION;

// The shell's thumbnail handler key of an extension, and the provider that draws thumbnails of
// every WIC-decodable image.
constexpr wchar_t kThumbnailHandler[] = L"ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kPhotoThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";

// A WIC pattern: `length` bytes at `position` that equal `pattern` where `mask` has bits set.
struct Pattern {
    uint32_t position;
    uint32_t length;
    const uint8_t* pattern;
    const uint8_t* mask;
};

// A CALS text header begins with the record name "srcdocid:"; a bare ODA document with its
// document profile, 0xA0 0x81; a CT4 header with its headerKind 128 (or 1, then byte 13 is 0),
// little-endian, and has its indexKind, 4 or 6, at offset 36. The decoder's Initialize runs the
// filter's own format tests on whatever matches.
constexpr uint8_t kCalsText[] = {'s', 'r', 'c', 'd', 'o', 'c', 'i', 'd', ':'};
constexpr uint8_t kCalsTextMask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kBareOda[] = {0xA0, 0x81};
constexpr uint8_t kBareOdaMask[] = {0xFF, 0xFF};

constexpr uint32_t kCt4Length = 37;
constexpr uint32_t kCt4AtReserved13 = 13;
constexpr uint32_t kCt4AtIndexKind = 36;

struct Ct4Pattern {
    uint8_t pattern[kCt4Length];
    uint8_t mask[kCt4Length];
};

constexpr Ct4Pattern ct4Pattern(uint8_t headerKind, bool reserved13Checked, uint8_t indexKind) {
    Ct4Pattern p{};
    p.pattern[0] = headerKind;
    for (uint32_t i = 0; i < 4; i++) p.mask[i] = 0xFF;
    if (reserved13Checked) p.mask[kCt4AtReserved13] = 0xFF;
    p.pattern[kCt4AtIndexKind] = indexKind;
    p.mask[kCt4AtIndexKind] = 0xFF;
    return p;
}

constexpr Ct4Pattern kCt4Patterns[] = {ct4Pattern(128, false, 4), ct4Pattern(128, false, 6), ct4Pattern(1, true, 4),
                                       ct4Pattern(1, true, 6)};

const Pattern kPatterns[] = {
    {0, sizeof kCalsText, kCalsText, kCalsTextMask},
    {0, sizeof kBareOda, kBareOda, kBareOdaMask},
    {0, kCt4Length, kCt4Patterns[0].pattern, kCt4Patterns[0].mask},
    {0, kCt4Length, kCt4Patterns[1].pattern, kCt4Patterns[1].mask},
    {0, kCt4Length, kCt4Patterns[2].pattern, kCt4Patterns[2].mask},
    {0, kCt4Length, kCt4Patterns[3].pattern, kCt4Patterns[3].mask},
};

std::wstring guidText(const GUID& guid) {
    wchar_t text[40];
    return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}

std::wstring decoderKey() { return L"CLSID\\" + guidText(kDecoderClass); }

std::wstring instanceKey() {
    return L"CLSID\\" + guidText(CATID_WICBitmapDecoders) + L"\\Instance\\" + guidText(kDecoderClass);
}

HRESULT fromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT setValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY handle = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(handle);
    return fromStatus(status);
}

HRESULT setText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    return setValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

HRESULT setNumber(const std::wstring& key, const wchar_t* name, DWORD number) {
    return setValue(key, name, REG_DWORD, &number, sizeof number);
}

HRESULT modulePath(std::wstring* path) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&registerDecoder), &self))
        return HRESULT_FROM_WIN32(GetLastError());
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(self, buffer, 32768);
    if (length == 0 || length >= 32768) return E_FAIL;
    path->assign(buffer, length);
    return S_OK;
}

HRESULT writeDecoderFacts(const std::wstring& key) {
    struct TextValue {
        const wchar_t* name;
        std::wstring text;
    };
    const TextValue texts[] = {
        {L"FriendlyName", kFriendlyName},
        {L"Author", L"calsfilter"},
        {L"Vendor", guidText(kVendor)},
        {L"ContainerFormat", guidText(kContainerFormat)},
        {L"Version", kVersion},
        {L"SpecVersion", L"1.0.0.0"},
        {L"FileExtensions", kExtensions},
        {L"MimeTypes", kMimeTypes},
        {L"ColorManagementVersion", L"1.0.0.0"},
    };
    const struct {
        const wchar_t* name;
        DWORD number;
    } numbers[] = {{L"SupportsAnimation", 0},
                   {L"SupportsChromakey", 0},
                   {L"SupportsLossless", 1},
                   {L"SupportsMultiframe", 0},
                   {L"ArbitrationPriority", 10}};
    HRESULT hr = setText(key, nullptr, kFriendlyName);
    for (const TextValue& value : texts)
        if (SUCCEEDED(hr)) hr = setText(key, value.name, value.text);
    for (const auto& value : numbers)
        if (SUCCEEDED(hr)) hr = setNumber(key, value.name, value.number);
    return hr;
}

HRESULT writePatterns(const std::wstring& key) {
    HRESULT hr = S_OK;
    for (size_t i = 0; i < sizeof kPatterns / sizeof kPatterns[0] && SUCCEEDED(hr); i++) {
        const Pattern& p = kPatterns[i];
        std::wstring patternKey = key + L"\\Patterns\\" + std::to_wstring(i);
        hr = setNumber(patternKey, L"Position", p.position);
        if (SUCCEEDED(hr)) hr = setNumber(patternKey, L"Length", p.length);
        if (SUCCEEDED(hr)) hr = setValue(patternKey, L"Pattern", REG_BINARY, p.pattern, p.length);
        if (SUCCEEDED(hr)) hr = setValue(patternKey, L"Mask", REG_BINARY, p.mask, p.length);
        if (SUCCEEDED(hr)) hr = setNumber(patternKey, L"EndOfStream", 0);
    }
    return hr;
}

// The photo thumbnail provider for each extension that has no thumbnail handler yet: one that a
// program installed before is kept.
HRESULT claimThumbnails() {
    HRESULT hr = S_OK;
    for (const wchar_t* extension : kExtensionList) {
        std::wstring key = std::wstring(extension) + L"\\" + kThumbnailHandler;
        HKEY existing = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            RegCloseKey(existing);
            continue;
        }
        if (SUCCEEDED(hr)) hr = setText(key, nullptr, kPhotoThumbnailProvider);
    }
    return hr;
}

void releaseThumbnails() {
    for (const wchar_t* extension : kExtensionList) {
        std::wstring key = std::wstring(extension) + L"\\" + kThumbnailHandler;
        wchar_t value[64] = {};
        DWORD bytes = sizeof value - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
            ERROR_SUCCESS)
            continue;
        if (lstrcmpiW(value, kPhotoThumbnailProvider) == 0) RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }
}

}  // namespace

HRESULT registerDecoder() {
    std::wstring path;
    HRESULT hr = modulePath(&path);
    std::wstring key = decoderKey();
    if (SUCCEEDED(hr)) hr = writeDecoderFacts(key);
    if (SUCCEEDED(hr)) hr = setText(key + L"\\InprocServer32", nullptr, path);
    if (SUCCEEDED(hr)) hr = setText(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    if (SUCCEEDED(hr)) hr = setText(key + L"\\Formats\\" + guidText(GUID_WICPixelFormatBlackWhite), nullptr, L"");
    if (SUCCEEDED(hr)) hr = writePatterns(key);
    if (SUCCEEDED(hr)) hr = setText(instanceKey(), L"CLSID", guidText(kDecoderClass));
    if (SUCCEEDED(hr)) hr = setText(instanceKey(), L"FriendlyName", kFriendlyName);
    if (SUCCEEDED(hr)) hr = claimThumbnails();
    if (FAILED(hr)) unregisterDecoder();
    return hr;
}

HRESULT unregisterDecoder() {
    releaseThumbnails();
    LSTATUS instance = RegDeleteTreeW(HKEY_CLASSES_ROOT, instanceKey().c_str());
    LSTATUS decoder = RegDeleteTreeW(HKEY_CLASSES_ROOT, decoderKey().c_str());
    // Removing what is not there is no failure.
    for (LSTATUS status : {instance, decoder})
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fromStatus(status);
    return S_OK;
}

}  // namespace calswic
