// One WQL query against a local WMI namespace through COM. Windows-only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace vantiro::win {

// One property of a row: its text for a string, its number for a numeric
// type; neither when it is null or of another type.
struct WmiValue {
  std::optional<std::string> Text;
  std::optional<double> Number;
};

// The row's values in the order of the columns asked for.
using WmiRow = std::vector<WmiValue>;

// The failing call's HRESULT and "wmi: <step>: 0x%08X".
struct WmiError {
  long Code = 0;
  std::string Message;
};

// Runs Query (WQL) in Namespace (for example "ROOT\\CIMV2") on this machine
// and reads Columns of every row. No time-out of its own: it lasts as long as
// the WMI service takes.
tl::expected<std::vector<WmiRow>, WmiError> wmiQuery(const std::wstring& Namespace, const std::wstring& Query,
                                                     const std::vector<std::wstring>& Columns);

// The codes WMI gives a caller without the rights to the data asked for.
bool wmiAccessDenied(long Code);

}  // namespace vantiro::win
