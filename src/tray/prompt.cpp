/*
 * Shows dialogs by running PowerShell scripts and turns what they print into checked answers. A
 * prompt goes to the platform's runInputDialog, whose result passes through pairCodeEntry or
 * listenPortEntry and becomes accepted, cancelled or failed. For the scripts, runPSEnv stores the
 * text in a temporary file, hands title, body and default over as environment variables through
 * uiCmd, waits for the process and removes the file. The run counter is the only state shared
 * between threads.
 */
#include "tray/prompt.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/strings.hpp"
#include "core/config.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

// Cancel prints nothing, so the caller sees an empty answer; OK on an empty box looks the same.
// The extra height moves everything below the label by the same amount: a measured need of 100
// gives a grow of 52, so the label is 100 high, the box starts at 120 and the form is 232 high. If
// measuring fails, the basic layout is used.
const std::string_view InputFormScript = R"PS($ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
[System.Windows.Forms.Application]::EnableVisualStyles()
$body = [string]$env:QANO_IB_BODY
$title = [string]$env:QANO_IB_TITLE
$default = [string]$env:QANO_IB_DEFAULT
$form = New-Object System.Windows.Forms.Form
$form.Text = $title
$form.StartPosition = 'CenterScreen'
$form.FormBorderStyle = 'FixedDialog'
$form.MaximizeBox = $false
$form.MinimizeBox = $false
$form.TopMost = $true
$form.ShowInTaskbar = $true
$label = New-Object System.Windows.Forms.Label
# A body taller than the label's three lines (the pair-code dialog with the
# certificate fingerprint) makes the window taller instead of being cut off.
$grow = 0
try {
  $size = New-Object System.Drawing.Size(380, 0)
  $flags = [System.Windows.Forms.TextFormatFlags]::WordBreak
  $need = [System.Windows.Forms.TextRenderer]::MeasureText($body, $label.Font, $size, $flags).Height + 8
  $grow = [Math]::Max(0, $need - 48)
} catch { $grow = 0 }
$form.Width = 420
$form.Height = 180 + $grow
$label.Left = 12
$label.Top = 12
$label.Width = 380
$label.Height = 48 + $grow
$label.AutoSize = $false
$label.Text = $body
$form.Controls.Add($label)
$box = New-Object System.Windows.Forms.TextBox
$box.Left = 12
$box.Top = 68 + $grow
$box.Width = 380
$box.Text = $default
$form.Controls.Add($box)
$ok = New-Object System.Windows.Forms.Button
$ok.Text = 'OK'
$ok.Left = 220
$ok.Top = 105 + $grow
$ok.Width = 80
$ok.DialogResult = [System.Windows.Forms.DialogResult]::OK
$form.Controls.Add($ok)
$cancel = New-Object System.Windows.Forms.Button
$cancel.Text = 'Cancel'
$cancel.Left = 310
$cancel.Top = 105 + $grow
$cancel.Width = 80
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.Controls.Add($cancel)
$form.AcceptButton = $ok
$form.CancelButton = $cancel
$form.Add_Shown({ $form.Activate(); $box.Focus(); $box.SelectAll() })
if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {
  [Console]::Out.Write($box.Text)
}
)PS";

// Show returns the button pressed; [void] keeps PowerShell from printing it as output.
const std::string_view InfoBoxScript = R"PS(Add-Type -AssemblyName PresentationFramework
[void][System.Windows.MessageBox]::Show([string]$env:QANO_IB_BODY, [string]$env:QANO_IB_TITLE, 'OK', 'None')
)PS";

// Prints exactly YES or NO, the words confirmYesNo compares with.
const std::string_view YesNoScript = R"PS(Add-Type -AssemblyName PresentationFramework
$r = [System.Windows.MessageBox]::Show([string]$env:QANO_IB_BODY, [string]$env:QANO_IB_TITLE, 'YesNo', 'Question')
if ($r -eq 'Yes') { [Console]::Out.Write('YES') } else { [Console]::Out.Write('NO') }
)PS";

namespace {
// Atomic, because dialogs on several threads take their numbers from it at once.
std::atomic<std::uint64_t> ScriptRuns{0};
}  // namespace

std::string dialogScriptPath() {
  std::error_code Ec;
  // The error_code form does not throw when there is no temporary folder; the script then goes to
  // the working directory.
  std::filesystem::path Dir = std::filesystem::temp_directory_path(Ec);
  if (Ec) Dir = ".";
  // fetch_add returns the value before the addition, so the first run of process 4120 gets
  // qano_ui_4120_1.ps1.
  std::string Name = "qano_ui_" + std::to_string(platform::currentProcessId()) + "_" +
                     std::to_string(ScriptRuns.fetch_add(1) + 1) + ".ps1";
  // The path is carried as UTF-8 bytes in a plain string, which is why runPSEnv turns it back with
  // u8path.
  auto U8 = (Dir / Name).u8string();
  return std::string(U8.begin(), U8.end());
}

// The texts travel as variables and not as script text or arguments, so quotes and line breaks in
// them need no escaping.
ChildCmd uiCmd(std::vector<std::string> Args, std::string Body, std::string Title, std::string Default) {
  ChildCmd C = childCmd("powershell", std::move(Args));
  C.HideWindow = true;
  C.ExtraEnv = {{DialogBodyVar, std::move(Body)}, {DialogTitleVar, std::move(Title)},
                {DialogDefaultVar, std::move(Default)}};
  return C;
}

Result<std::string> runPSEnv(std::string_view Script, const std::string& Body, const std::string& Title,
                             const std::string& Default) {
  const std::string Path = dialogScriptPath();
  // Without the mark, Windows PowerShell reads a script file in the ANSI code page and garbles
  // characters outside ASCII.
  std::string Content = "\xEF\xBB\xBF";
  Content += Script;
  if (Status W = platform::writeFile(Path, Content, 0600); !W) {
    // A failed write can leave part of the file behind, so it is removed here too.
    std::error_code Ec;
    std::filesystem::remove(std::filesystem::u8path(Path), Ec);
    return fail(W.error());
  }
  // Windows Forms and WPF windows need a single-threaded apartment, hence -STA.
  Captured Run = captureStdout(uiCmd({"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass",
                                      "-File", Path},
                                     Body, Title, Default));
  // The file goes before the outcome is looked at, so a failed run leaves none behind. The removal
  // error is ignored and cannot replace the user's answer.
  std::error_code Ec;
  std::filesystem::remove(std::filesystem::u8path(Path), Ec);
  if (!Run.Outcome) return fail(Run.Outcome.error());
  return std::string(trimSpace(Run.Output));
}

PromptResult<std::string> pairCodeEntry(const Result<std::string>& Output) {
  if (!Output) return {.Err = Output.error()};
  // Empty is tested before the format, otherwise a cancel would be reported as a wrong code.
  if (Output->empty()) return {};
  if (isValidPairCode(*Output)) return {.Value = *Output};
  return {.Err = Error{"need exactly 6 digits"}};
}

PromptResult<std::int64_t> listenPortEntry(const Result<std::string>& Output) {
  if (!Output) return {.Err = Output.error()};
  const std::string& S = *Output;
  if (S.empty()) return {};
  // One leading sign is skipped: "+08080" is read from index 1, loses its zero and gives 8080.
  // "-8080" parses as well but falls below the range.
  std::size_t I = (S[0] == '+' || S[0] == '-') ? 1 : 0;
  // A sign with nothing after it is not a number.
  bool Digits = I < S.size();
  for (std::size_t J = I; J < S.size(); ++J) Digits = Digits && S[J] >= '0' && S[J] <= '9';
  if (Digits) {
    // Leading zeros are allowed; anything longer than 64 bits cannot be a port.
    std::size_t First = S.find_first_not_of('0', I);
    // Nothing but zeros leaves no significant digit, so "000" is read as 0 and fails the range
    // check.
    std::string_view Significant = First == std::string::npos ? "0" : std::string_view(S).substr(First);
    // Eighteen digits always fit a long long, so stoll cannot throw out_of_range.
    if (Significant.size() <= 18) {
      long long V = std::stoll(std::string(Significant));
      if (S[0] == '-') V = -V;
      if (V >= 1024 && V <= 65535) return {.Value = V};
    }
  }
  return {.Err = Error{"invalid port"}};
}

PromptResult<std::string> promptPairCode(const std::string& Current, const std::string& Fingerprint,
                                         const trayText& T) {
  return pairCodeEntry(runInputDialog(T.PairPromptTitle, formatPairPromptBody(T, Fingerprint), Current));
}

PromptResult<std::int64_t> promptListenPort(std::int64_t Current, const trayText& T) {
  return listenPortEntry(runInputDialog(T.PortPromptTitle, T.PortPromptBody, std::to_string(Current)));
}

void showInfoBox(const std::string& Title, const std::string& Body) {
  dropResult(runInfoDialog(Title, Body), "a box that cannot be shown has no one to tell");
}

bool confirmYesNo(const std::string& Title, const std::string& Body) {
  Result<std::string> R = runYesNoDialog(Title, Body);
  // The error case is tested first, since a failed run has no text to compare.
  return R && *R == "YES";
}

namespace {
class ScriptDialogHost final : public DialogHost {
 public:
  // The qualified name reaches the free function; a bare showInfoBox would find this member and
  // call itself without end.
  void showInfoBox(const std::string& Title, const std::string& Body) override { ::vantiro::showInfoBox(Title, Body); }
  bool confirmYesNo(const std::string& Title, const std::string& Body) override {
    return ::vantiro::confirmYesNo(Title, Body);
  }
};
}  // namespace

std::shared_ptr<DialogHost> scriptDialogHost() { return std::make_shared<ScriptDialogHost>(); }

}  // namespace vantiro
