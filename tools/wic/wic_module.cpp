// SPDX-License-Identifier: MIT
// wic_module.cpp - the COM server: the class factory and the four entry points that regsvr32
// and COM call, the only names the DLL exports (calsfilter-wic.def).
#include <wincodec.h>
#include <windows.h>

#include <new>

#include "tools/wic/wic_codec.h"
#include "tools/wic/wic_registration.h"

namespace calswic {

namespace {

LONG liveObjects = 0;

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_INVALIDARG;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the life of the DLL: its references do not count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return createDecoder(iid, object);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            objectCreated();
        else
            objectReleased();
        return S_OK;
    }
};

Factory theFactory;

}  // namespace

void objectCreated() { InterlockedIncrement(&liveObjects); }

void objectReleased() { InterlockedDecrement(&liveObjects); }

bool objectsAlive() { return InterlockedCompareExchange(&liveObjects, 0, 0) != 0; }

}  // namespace calswic

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!IsEqualCLSID(classId, calswic::kDecoderClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return calswic::theFactory.QueryInterface(iid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return calswic::objectsAlive() ? S_FALSE : S_OK; }

HRESULT STDAPICALLTYPE DllRegisterServer() { return calswic::registerDecoder(); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return calswic::unregisterDecoder(); }

}  // extern "C"
