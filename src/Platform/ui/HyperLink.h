// CHyperLink: turns a static control into a link. It draws the control's
// text underlined in the link colour, shows the hand cursor and a tooltip
// with the address, and opens the address (through ShellExecute, so only
// http and https) when clicked: a press and a release inside it.
//
//   CHyperLink link;
//   link.SubclassWindow(GetDlgItem(dialog, 201));
//   link.SetHyperLink("https://example.com/offer");
//
// Thread rules: the control's thread.
#pragma once

#include <string>

#include "ui/GdiObjects.h"
#include "ui/Icon.h"
#include "ui/SelfDrawnControl.h"

class CHyperLink : public CSelfDrawnControl {
 public:
  CHyperLink() = default;
  ~CHyperLink() override;

  // Subclasses the static (adding SS_NOTIFY so it hears clicks) and makes
  // the link's font and tooltip. FALSE as CWindowObject::SubclassWindow.
  BOOL SubclassWindow(HWND hwnd);

  // The address a click opens; an empty one opens nothing.
  void SetHyperLink(const char* url);
  const std::string& GetHyperLink() const { return m_url; }
  // Sets the control's text.
  BOOL SetLabel(const char* label);
  // Opens the address now; false when there is none or it was refused.
  bool Navigate();

  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  void Draw(HWND hwnd, HDC hdc, const RECT& client) override;

 private:
  void MakeFont(HWND hwnd);
  void UpdateTooltip();
  void ReleaseResources();

  std::string m_url;
  HFONT m_font = nullptr;    // owned: the control's font, underlined
  HWND m_tooltip = nullptr;  // owned by the control's window
  HCURSOR m_cursor = nullptr;
  bool m_pressed = false;
};
