/*
 * Plays a text script against a modal dialog while the call that opened it is still blocked.
 * runDialogScript publishes its Player through gPlayer and starts a timer, and the dialog's
 * message loop then dispatches tick on the same thread. tick finds the dialog first, then hands
 * lines to play, and handles by itself the waits that span several ticks. A failed line is noted
 * and the script goes on; the notes are returned once openDialog comes back.
 */
#include "dialog_script.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "frame_io.h"

namespace {

constexpr UINT kTickMs = 25;
// 4000 / 25 gives 160 attempts at one expect-focus line, about four seconds.
constexpr int kFocusRetries = 4000 / int(kTickMs);
constexpr int kMaxTicks = 60000 / int(kTickMs);  // a minute at most, whatever the script says

struct Player {
  std::vector<std::string> lines;
  size_t next = 0;
  HWND dialog = nullptr;
  bool holding = false;
  int ticks = 0;
  int retries = 0;
  std::vector<std::string> failures;
};

// A timer callback receives no pointer of the caller's, so tick reaches its state through this
// one. It is set just for the duration of runDialogScript, which therefore must not be nested.
Player* gPlayer = nullptr;

BOOL CALLBACK findDialog(HWND window, LPARAM out) {
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  // "#32770" is the window class Windows gives its dialogs. The visibility test passes over a
  // dialog that is still being set up.
  if (std::string(cls) == "#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
  }
  return TRUE;
}

std::string windowText(HWND w) {
  char text[512] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

std::string hex(unsigned long v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", v);
  return b;
}

void dumpDialog(HWND dialog) {
  // Dialog units are quarters of the horizontal and eighths of the vertical base unit, so mapping
  // 4 by 8 units yields the base units in pixels: a 6 by 13 font base gives right 6 and bottom 13.
  RECT base = {0, 0, 4, 8};
  MapDialogRect(dialog, &base);
  RECT client{};
  GetClientRect(dialog, &client);
  LOGFONTA font{};
  HFONT hf = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  // A dialog without a font of its own returns null; the zeroed LOGFONT then prints an empty face
  // name and zeros.
  if (hf != nullptr) GetObjectA(hf, sizeof font, &font);
  std::printf(
      "dialog style=%s exstyle=%s base=%ld,%ld client=%ld,%ld font=%s,%ld,%ld,%d caption=%s\n",
      hex(unsigned(GetWindowLongA(dialog, GWL_STYLE))).c_str(),
      hex(unsigned(GetWindowLongA(dialog, GWL_EXSTYLE))).c_str(), base.right, base.bottom,
      client.right, client.bottom, font.lfFaceName, long(font.lfHeight), long(font.lfWeight),
      int(font.lfItalic), windowText(dialog).c_str());
  int index = 0;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    RECT r{};
    GetWindowRect(c, &r);
    // The rectangle is converted from screen to client coordinates as two points, so the listing
    // does not depend on where the dialog stands.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    // The cast through short shows the id 65535, which static controls commonly have, as -1.
    std::printf("control %d id=%d class=%s style=%s exstyle=%s rect=%ld,%ld,%ld,%ld text=%s\n",
                ++index, int(short(GetDlgCtrlID(c))), cls,
                hex(unsigned(GetWindowLongA(c, GWL_STYLE))).c_str(),
                hex(unsigned(GetWindowLongA(c, GWL_EXSTYLE))).c_str(), r.left, r.top,
                r.right - r.left, r.bottom - r.top, windowText(c).c_str());
  }
  std::fflush(stdout);
}

UINT keyCode(const std::string& name) {
  if (name == "escape") return VK_ESCAPE;
  if (name == "enter") return VK_RETURN;
  if (name == "tab") return VK_TAB;
  if (name == "space") return VK_SPACE;
  return 0;
}

// Plays one line; false when the line could not be carried out.
bool play(Player& p, const std::string& line, std::string& why) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  int id = 0;
  // An unreadable or absent number leaves id at 0 and returns null, so the message reads "no
  // control with id 0".
  auto readId = [&]() -> HWND {
    if (!(in >> id)) return nullptr;
    return GetDlgItem(p.dialog, id);
  };
  auto rest = [&]() {
    std::string s;
    std::getline(in, s);
    // Just the one separating space is dropped; further leading spaces belong to the text.
    if (!s.empty() && s[0] == ' ') s.erase(0, 1);
    return s;
  };
  if (command == "click" || command == "settext" || command == "expect-check" ||
      command == "expect-text") {
    HWND control = readId();
    if (control == nullptr) {
      why = "no control with id " + std::to_string(id);
      return false;
    }
    if (command == "click") {
      // Sent, not posted: the dialog has handled the click by the time this returns, so the next
      // line can check its effect.
      SendMessageA(control, BM_CLICK, 0, 0);
    } else if (command == "settext") {
      const std::string text = rest();
      SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (command == "expect-check") {
      // With no state on the line, want stays -1, which no button state equals, so the check
      // fails.
      int want = -1;
      in >> want;
      const int got = int(IsDlgButtonChecked(p.dialog, id));
      if (got != want) {
        why = "control " + std::to_string(id) + " check state is " + std::to_string(got);
        return false;
      }
    } else {
      const std::string want = rest();
      const std::string got = windowText(control);
      if (got != want) {
        why = "control " + std::to_string(id) + " shows '" + got + "'";
        return false;
      }
    }
  } else if (command == "command") {
    in >> id;
    // Posted, so the dialog handles it from its message loop after this tick has returned.
    PostMessageA(p.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  } else if (command == "key") {
    std::string name;
    in >> name;
    const UINT vk = keyCode(name);
    if (vk == 0) {
      why = "unknown key '" + name + "'";
      return false;
    }
    HWND target = GetFocus();
    if (target == nullptr) target = p.dialog;
    PostMessageA(target, WM_KEYDOWN, vk, 1);
    // The bits say what a real key release says: repeat count 1, the key was down before, and it
    // is now going up.
    PostMessageA(target, WM_KEYUP, vk, LPARAM(0xC0000001u));
  } else if (command == "expect-radio") {
    in >> id;
    // All four buttons are compared, so a second selected button fails the line too. An id outside
    // the range passes only when none of them is selected.
    for (int r = 1005; r <= 1008; ++r) {
      const bool checked = IsDlgButtonChecked(p.dialog, r) == BST_CHECKED;
      if (checked != (r == id)) {
        why = "radio button " + std::to_string(r) + (checked ? " is selected" : " is not selected");
        return false;
      }
    }
  } else if (command == "expect-focus") {
    in >> id;
    const int got = GetFocus() == nullptr ? 0 : int(short(GetDlgCtrlID(GetFocus())));
    if (got != id) {
      why = "the focus is on control " + std::to_string(got);
      return false;
    }
  } else if (command == "expect-open") {
    // checked by the caller before every line
  } else if (command == "dump") {
    dumpDialog(p.dialog);
  } else {
    why = "unknown command '" + command + "'";
    return false;
  }
  return true;
}

bool fileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  Player& p = *gPlayer;
  // Ticks spent in hold or waiting for the focus count as well: 60000 / 25 allows 2400 in total.
  // If no dialog was ever found there is nothing to end, and later ticks do nothing.
  if (++p.ticks > kMaxTicks) {
    if (p.dialog != nullptr && IsWindow(p.dialog)) {
      p.failures.push_back("the dialog was still open after a minute");
      EndDialog(p.dialog, 98);
      p.dialog = nullptr;
    }
    return;
  }
  if (p.dialog == nullptr) {
    EnumThreadWindows(GetCurrentThreadId(), findDialog, reinterpret_cast<LPARAM>(&p.dialog));
    return;  // play from the next tick on, once the dialog has painted
  }
  if (!IsWindow(p.dialog) || !IsWindowVisible(p.dialog)) return;  // closing
  if (p.next >= p.lines.size()) {
    p.failures.push_back("the script ended with the dialog still open");
    EndDialog(p.dialog, 99);
    p.dialog = nullptr;
    return;
  }
  const std::string& line = p.lines[p.next];
  std::istringstream in(line);
  std::string command, ready, done;
  in >> command;
  // Handled here and not in play because it spans ticks: next stays on this line until file DONE
  // exists. READY is written once, on the first of these ticks, and a DONE that already exists
  // lets the script go on at once.
  if (command == "hold") {
    in >> ready >> done;
    if (!p.holding) {
      SetForegroundWindow(p.dialog);  // an active caption in the picture
      RECT r{};
      GetWindowRect(p.dialog, &r);
      if (FILE* f = std::fopen(ready.c_str(), "w")) {
        std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        std::fclose(f);
      }
      p.holding = true;
    }
    if (!fileExists(done)) return;
    p.holding = false;
    ++p.next;
    return;
  }
  std::string why;
  const bool ok = play(p, line, why);
  // Other programs' windows on the same display may hold the activation: bring
  // the dialog forward, and the dialog manager restores its focus control.
  if (!ok && command == "expect-focus" && ++p.retries < kFocusRetries) {
    // next is not advanced, so the same line is tried again on the following tick.
    SetForegroundWindow(p.dialog);
    return;
  }
  // Each expect-focus line thus starts with its full number of attempts.
  p.retries = 0;
  // Advances after a failure too, so that the script's closing lines still get their turn.
  ++p.next;
  if (!ok) p.failures.push_back("line '" + line + "': " + why);
}

}  // namespace

std::vector<std::string> readDialogScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ToolError("cannot read dialog script '" + path + "'");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

DialogScriptOutcome runDialogScript(const std::vector<std::string>& script,
                                    const std::function<int()>& openDialog) {
  Player player;
  player.lines = script;
  gPlayer = &player;
  // With no window given, the timer belongs to this thread and the id passed in is ignored; the
  // returned one is needed for KillTimer.
  const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, tick);
  DialogScriptOutcome outcome;
  outcome.result = openDialog();
  KillTimer(nullptr, timer);
  gPlayer = nullptr;
  outcome.failures = std::move(player.failures);
  // next counts the lines finished, so a dialog that closes early, or never appears, is reported
  // with the first line not completed.
  if (player.next < player.lines.size())
    outcome.failures.push_back("the dialog closed before line '" + player.lines[player.next] + "'");
  return outcome;
}
