// CKivCommandPropPage: the Command Settings page every control lists. It
// edits the command kind, the five command buttons (one set of editing
// fields chosen by the button selector) and the numeric entry.
#pragma once

#include <array>

#include "core/kiv_colorbutton.h"
#include "core/kiv_proppage.h"

namespace kiv {

class CKivCommandPropPage : public CKivPropertyPage {
  DECLARE_DYNCREATE(CKivCommandPropPage)

 public:
  CKivCommandPropPage();
  ~CKivCommandPropPage() override;

  static const PageIdentity kIdentity;
  static constexpr int kButtons = 5;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnCommand(int id, WORD code) override;

 private:
  void UpdateVisibility();
  void ChooseButton();
  // The numbered-items pattern: the editing fields to and from entry n.
  void StoreEntry(int n);
  void ShowEntry(int n);
  int ChosenButton() const;

  int m_kind = 0;
  CString m_expression;
  CString m_target;
  std::array<CString, kButtons> m_labels;
  std::array<CString, kButtons> m_tags;
  std::array<int, kButtons> m_backColors{};
  std::array<int, kButtons> m_foreColors{0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
  int m_shownBackColor = 0x00000000;
  int m_shownForeColor = 0x00000000;
  int m_current = -1;
  CKivColorButton m_backSwatch;
  CKivColorButton m_foreSwatch;
};

}  // namespace kiv
