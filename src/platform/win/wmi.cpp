/*
 * Runs a WQL query through COM and copies the rows into plain values, so no COM object outlives
 * the call. wmiQuery enters COM, connects to the namespace, starts the query and fetches row by
 * row, while readProperty converts the columns. A failure to connect, query or fetch ends the call
 * through wmiFail, and rows already read are dropped. Small owner classes release what the steps
 * acquired.
 */
#include "platform/win/wmi.hpp"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdio>

#include "platform/win/wide.hpp"

namespace vantiro::win {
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
  // Doesn't release a pointer already held, so it must be called on an empty ComPtr.
  T** receive() { return &P_; }

 private:
  T* P_ = nullptr;
};

// A BSTR carries its length in front of the text, so a plain wide string can't be passed in its
// place.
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
    // Each successful CoInitializeEx needs its own CoUninitialize, including S_FALSE for a thread
    // already initialised. RPC_E_CHANGED_MODE is a failure and must not be balanced.
    if (SUCCEEDED(Hr_)) ::CoUninitialize();
  }
  // A thread already in another apartment can still make the calls.
  bool usable() const { return SUCCEEDED(Hr_) || Hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return Hr_; }

 private:
  HRESULT Hr_;
};

class VariantValue {
 public:
  // VariantClear in the destructor reads the type field, so it has to be initialised even if
  // nothing is ever stored.
  VariantValue() { ::VariantInit(&V_); }
  VariantValue(const VariantValue&) = delete;
  VariantValue& operator=(const VariantValue&) = delete;
  ~VariantValue() { ::VariantClear(&V_); }
  VARIANT* get() { return &V_; }

 private:
  VARIANT V_;
};

// The code is kept as a number for wmiAccessDenied and as eight hex digits in the text, for
// example "wmi: query: 0x80041003".
tl::unexpected<WmiError> wmiFail(const std::string& What, HRESULT Hr) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "0x%08lX", static_cast<unsigned long>(Hr));
  return tl::unexpected<WmiError>(WmiError{static_cast<long>(Hr), "wmi: " + What + ": " + Buf});
}

WmiValue readProperty(IWbemClassObject* Obj, const std::wstring& Name) {
  VariantValue V;
  WmiValue Out;
  // A property that can't be read gives an empty value and doesn't fail the query.
  if (FAILED(Obj->Get(Name.c_str(), 0, V.get(), nullptr, nullptr))) return Out;
  const VARIANT* P = V.get();
  switch (P->vt) {
    // The text is copied before V frees the string. WMI passes 64-bit integers as strings, so such
    // columns arrive in Text and not in Number.
    case VT_BSTR:
      if (P->bstrVal) Out.Text = narrow(P->bstrVal);
      break;
    case VT_R4:
      Out.Number = P->fltVal;
      break;
    case VT_R8:
      Out.Number = P->dblVal;
      break;
    case VT_I2:
      Out.Number = P->iVal;
      break;
    case VT_UI2:
      Out.Number = P->uiVal;
      break;
    case VT_I4:
      Out.Number = P->lVal;
      break;
    case VT_UI4:
      Out.Number = P->ulVal;
      break;
    // A double holds integers exactly up to 2^53; larger ones are rounded.
    case VT_I8:
      Out.Number = static_cast<double>(P->llVal);
      break;
    case VT_UI8:
      Out.Number = static_cast<double>(P->ullVal);
      break;
    default:
      break;
  }
  return Out;
}

}  // namespace

tl::expected<std::vector<WmiRow>, WmiError> wmiQuery(const std::wstring& Namespace, const std::wstring& Query,
                                                     const std::vector<std::wstring>& Columns) {
  // Declared first and so destroyed last: the interfaces below must be released before COM is
  // left.
  ComScope Com;
  if (!Com.usable()) return wmiFail("CoInitializeEx", Com.result());
  ComPtr<IWbemLocator> Locator;
  HRESULT Hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(Locator.receive()));
  if (FAILED(Hr)) return wmiFail("locator", Hr);
  ComPtr<IWbemServices> Services;
  BStr Ns(Namespace.c_str());
  Hr = Locator->ConnectServer(Ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, Services.receive());
  if (FAILED(Hr)) return wmiFail("connect " + narrow(Namespace), Hr);
  ::CoSetProxyBlanket(Services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  ComPtr<IEnumWbemClassObject> Rows;
  BStr Language(L"WQL");
  BStr Text(Query.c_str());
  // Returns before the query has finished, so an error in it may show up only at Next.
  // Forward-only lets WMI discard rows already delivered.
  Hr = Services->ExecQuery(Language.get(), Text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                           nullptr, Rows.receive());
  if (FAILED(Hr)) return wmiFail("query", Hr);
  std::vector<WmiRow> Out;
  for (;;) {
    // A fresh pointer for each round, released at its end, as receive needs an empty one.
    ComPtr<IWbemClassObject> Row;
    ULONG Got = 0;
    Hr = Rows->Next(WBEM_INFINITE, 1, Row.receive(), &Got);
    if (FAILED(Hr)) return wmiFail("next", Hr);
    // The end of the rows is a success code with no object delivered, so the count ends the loop
    // and not FAILED.
    if (Got == 0) break;
    WmiRow R;
    // Unreadable columns are added too, as empty values, so that positions in R match those in
    // Columns.
    for (const std::wstring& C : Columns) R.push_back(readProperty(Row.get(), C));
    Out.push_back(std::move(R));
  }
  return Out;
}

// A refusal can carry WMI's own code or the general COM one, so both are compared.
bool wmiAccessDenied(long Code) {
  return static_cast<HRESULT>(Code) == static_cast<HRESULT>(WBEM_E_ACCESS_DENIED) ||
         static_cast<HRESULT>(Code) == E_ACCESSDENIED;
}

}  // namespace vantiro::win
