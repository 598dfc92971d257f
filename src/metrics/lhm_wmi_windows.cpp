// The hardware monitor's WMI namespace through COM.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdio>

#include "metrics/cputemp.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {
namespace {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (P_) P_->Release();
  }
  T* operator->() const { return P_; }
  T* get() const { return P_; }
  T** receive() { return &P_; }

 private:
  T* P_ = nullptr;
};

class BStr {
 public:
  explicit BStr(const wchar_t* S) : B_(::SysAllocString(S)) {}
  BStr(const BStr&) = delete;
  BStr& operator=(const BStr&) = delete;
  ~BStr() { ::SysFreeString(B_); }
  BSTR get() const { return B_; }

 private:
  BSTR B_;
};

// COM for this thread, undone on return when this call initialised it.
class ComScope {
 public:
  ComScope() : Hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(Hr_)) ::CoUninitialize();
  }
  // A thread already in another apartment can still make the calls.
  bool usable() const { return SUCCEEDED(Hr_) || Hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return Hr_; }

 private:
  HRESULT Hr_;
};

std::string hrText(const char* What, HRESULT Hr) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "0x%08lX", static_cast<unsigned long>(Hr));
  return std::string(What) + ": " + Buf;
}

class VariantValue {
 public:
  VariantValue() { ::VariantInit(&V_); }
  VariantValue(const VariantValue&) = delete;
  VariantValue& operator=(const VariantValue&) = delete;
  ~VariantValue() { ::VariantClear(&V_); }
  VARIANT* get() { return &V_; }

 private:
  VARIANT V_;
};

std::string stringProp(IWbemClassObject* Obj, const wchar_t* Name) {
  VariantValue V;
  if (FAILED(Obj->Get(Name, 0, V.get(), nullptr, nullptr)) || V.get()->vt != VT_BSTR || !V.get()->bstrVal)
    return "";
  return win::narrow(V.get()->bstrVal);
}

float floatProp(IWbemClassObject* Obj, const wchar_t* Name) {
  VariantValue V;
  if (FAILED(Obj->Get(Name, 0, V.get(), nullptr, nullptr))) return 0;
  VARIANT* P = V.get();
  switch (P->vt) {
    case VT_R4:
      return P->fltVal;
    case VT_R8:
      return static_cast<float>(P->dblVal);
    case VT_I4:
      return static_cast<float>(P->lVal);
    case VT_UI4:
      return static_cast<float>(P->ulVal);
    default:
      return 0;
  }
}

}  // namespace

Result<std::vector<lhmSensor>> queryLHMSensors() {
  ComScope Com;
  if (!Com.usable()) return fail(hrText("wmi: CoInitializeEx", Com.result()));
  ComPtr<IWbemLocator> Locator;
  HRESULT Hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(Locator.receive()));
  if (FAILED(Hr)) return fail(hrText("wmi: locator", Hr));
  ComPtr<IWbemServices> Services;
  BStr Namespace(L"ROOT\\LibreHardwareMonitor");
  Hr = Locator->ConnectServer(Namespace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                              Services.receive());
  if (FAILED(Hr)) return fail(hrText("wmi: connect root\\LibreHardwareMonitor", Hr));
  ::CoSetProxyBlanket(Services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  ComPtr<IEnumWbemClassObject> Rows;
  BStr Language(L"WQL");
  BStr Query(L"SELECT Name, SensorType, Value FROM Sensor");
  Hr = Services->ExecQuery(Language.get(), Query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                           nullptr, Rows.receive());
  if (FAILED(Hr)) return fail(hrText("wmi: query", Hr));
  std::vector<lhmSensor> Out;
  for (;;) {
    ComPtr<IWbemClassObject> Row;
    ULONG Got = 0;
    Hr = Rows->Next(WBEM_INFINITE, 1, Row.receive(), &Got);
    if (FAILED(Hr)) return fail(hrText("wmi: next", Hr));
    if (Got == 0) break;
    Out.push_back({stringProp(Row.get(), L"Name"), stringProp(Row.get(), L"SensorType"),
                   floatProp(Row.get(), L"Value")});
  }
  return Out;
}

}  // namespace vantiro
