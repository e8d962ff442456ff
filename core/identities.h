// The module's identities in one place: the type library, the five
// controls (CLSID, ProgID, interfaces, name string, toolbox bitmap), the
// six pages (CLSID, ProgID, name string, dialog, caption) and the string
// and bitmap ids. Registration, the type library, the page lists and the
// resources are all read from here.
#pragma once

#include "platform/com/types.h"

namespace kiv {

inline constexpr GUID LIBID_KIVCONTROLLib = MakeGuid("{EBF829B4-8F21-4034-A2B6-26EF09DD66C3}");
constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;
constexpr LCID kTypeLibLcid = 0x0409;

// Every control reports this miscellaneous status: recompose on resize,
// cannot link inside, inside-out, activate when visible, set client site first.
constexpr DWORD kControlMiscStatus = 0x00020191;
// Registration flags of every control: threading model "Free", not insertable.
constexpr int kControlRegFlags = 4;
// Format version of every control's persisted configuration (1.0).
constexpr DWORD kFormatVersion = 0x00010000;

// ---- controls ----------------------------------------------------------------------
inline constexpr CLSID CLSID_Command = MakeGuid("{03A0E01E-02EA-4E57-8974-9CB103E2FD4D}");
inline constexpr IID DIID__DCommand = MakeGuid("{FFF9F7CE-D0DE-4BB5-B1B5-FA442FDAB379}");
inline constexpr IID DIID__DCommandEvents = MakeGuid("{851043B8-AA3C-41E1-A888-412CC4D5F3B9}");

inline constexpr CLSID CLSID_BarGraph = MakeGuid("{C03026A0-C4A5-4606-AE7D-11F461D91C88}");
inline constexpr IID DIID__DBarGraph = MakeGuid("{9CD092F5-2ED9-417D-9C79-DB200D3DE955}");
inline constexpr IID DIID__DBarGraphEvents = MakeGuid("{189BC16D-DDE6-41A4-9AEA-43204595F8F6}");

inline constexpr CLSID CLSID_Indicator = MakeGuid("{CC7AB691-2EFB-4B0B-A160-53EBBBD8480F}");
inline constexpr IID DIID__DIndicator = MakeGuid("{953DBE3E-8E82-4F04-8FE5-E51B9D95E0A5}");
inline constexpr IID DIID__DIndicatorEvents = MakeGuid("{E0FEA9BC-F9C3-4B8D-8CE3-54A6D698F657}");

inline constexpr CLSID CLSID_Readout = MakeGuid("{E52BADF3-E382-4B4F-A793-938FD1814013}");
inline constexpr IID DIID__DReadout = MakeGuid("{2CA1575A-D68C-4419-BE14-87E148082E37}");
inline constexpr IID DIID__DReadoutEvents = MakeGuid("{527BBDBC-A6B6-413F-9E50-66F6F78648AB}");

inline constexpr CLSID CLSID_Trend = MakeGuid("{2A3AA99D-7F49-412B-8D84-7F6B6E09A0E9}");
inline constexpr IID DIID__DTrend = MakeGuid("{173BB5B0-CAF2-417E-B571-EB9408AF9869}");
inline constexpr IID DIID__DTrendEvents = MakeGuid("{8441DB06-730E-44B0-81F2-DB18138E33C8}");

// ---- pages -----------------------------------------------------------------------------
inline constexpr CLSID CLSID_BarGraphPropPage = MakeGuid("{AEDE6718-A0DB-4F85-98EB-7749A62DA9DB}");
inline constexpr CLSID CLSID_CommandPropPage = MakeGuid("{B2B186FA-A44A-49CF-A0FC-F7E615A2168B}");
inline constexpr CLSID CLSID_IndicatorPropPage = MakeGuid("{01EB2E7D-86B1-4D8B-8193-7C0231F5EEC6}");
inline constexpr CLSID CLSID_ReadoutPropPage = MakeGuid("{222955FF-BA51-4472-8F67-08DC0521BBD5}");
inline constexpr CLSID CLSID_TrendPenPropPage = MakeGuid("{AF5D6016-739E-4EAC-840F-2D2EE3EAE89B}");
inline constexpr CLSID CLSID_TrendPropPage = MakeGuid("{B2B96F32-CE76-4F75-B8A6-604424EE69EF}");

// ---- ProgIDs ---------------------------------------------------------------------------
inline constexpr const char16_t* kProgIdBarGraph = u"Zevro.BarGraph.1";
inline constexpr const char16_t* kProgIdBarGraphPage = u"Zevro.KivBarGraphPropPage.1";
inline constexpr const char16_t* kProgIdCommand = u"Zevro.Command.1";
inline constexpr const char16_t* kProgIdCommandPage = u"KIVCOMMAND.KivCommandPropPage.1";
inline constexpr const char16_t* kProgIdIndicator = u"Zevro.Indicator.1";
inline constexpr const char16_t* kProgIdIndicatorPage = u"KIVINDICATORTPL.KivIndicatorTplPropPage.1";
inline constexpr const char16_t* kProgIdReadout = u"Zevro.Readout.1";
inline constexpr const char16_t* kProgIdReadoutPage = u"Zevro.KivReadoutPropPage.1";
inline constexpr const char16_t* kProgIdTrendPenPage = u"KivTrendTpl.CKivTrendPenPropPage";
inline constexpr const char16_t* kProgIdTrend = u"Zevro.SimpleTrend.1";
inline constexpr const char16_t* kProgIdTrendPage = u"Zevro.KivTrendPropPage.1";

// ---- string table ------------------------------------------------------------------------
// Class display names (registration) and user type names.
constexpr UINT IDS_BARGRAPH = 3;
constexpr UINT IDS_BARGRAPH_PPG = 4;
constexpr UINT IDS_INDICATOR = 5;
constexpr UINT IDS_INDICATOR_PPG = 6;
constexpr UINT IDS_READOUT = 7;
constexpr UINT IDS_READOUT_PPG = 8;
constexpr UINT IDS_TREND = 9;
constexpr UINT IDS_TREND_PPG = 10;
constexpr UINT IDS_TRENDPEN_PPG = 11;
constexpr UINT IDS_COMMAND = 10001;
constexpr UINT IDS_COMMAND_PPG = 10002;
// Page captions (tab titles).
constexpr UINT IDS_BARGRAPH_PPG_CAPTION = 203;
constexpr UINT IDS_COMMAND_PPG_CAPTION = 10200;
constexpr UINT IDS_INDICATOR_PPG_CAPTION = 207;
constexpr UINT IDS_READOUT_PPG_CAPTION = 209;
constexpr UINT IDS_TRENDPEN_PPG_CAPTION = 220;
constexpr UINT IDS_TREND_PPG_CAPTION = 215;

// ---- dialogs -------------------------------------------------------------------------------
constexpr UINT IDD_PROPPAGE_BARGRAPH = 10201;
constexpr UINT IDD_PROPPAGE_COMMAND = 10200;
constexpr UINT IDD_PROPPAGE_INDICATOR = 10202;
constexpr UINT IDD_PROPPAGE_READOUT = 10203;
constexpr UINT IDD_PROPPAGE_TRENDPEN = 105;
constexpr UINT IDD_PROPPAGE_TREND = 10204;

// ---- toolbox bitmaps (16 x 15, 4 bits per pixel, one picture for all five) ---------------
constexpr UINT IDB_COMMAND = 10001;
constexpr UINT IDB_BARGRAPH = 10002;
constexpr UINT IDB_INDICATOR = 10003;
constexpr UINT IDB_READOUT = 10004;
constexpr UINT IDB_TREND = 10005;

// ---- page lists ------------------------------------------------------------------------------
inline constexpr CLSID kReadoutPages[] = {CLSID_ReadoutPropPage, CLSID_CommandPropPage};
inline constexpr CLSID kBarGraphPages[] = {CLSID_BarGraphPropPage, CLSID_CommandPropPage};
inline constexpr CLSID kIndicatorPages[] = {CLSID_IndicatorPropPage, CLSID_CommandPropPage};
inline constexpr CLSID kTrendPages[] = {CLSID_TrendPropPage, CLSID_TrendPenPropPage,
                                        CLSID_CommandPropPage};
inline constexpr CLSID kCommandPages[] = {CLSID_CommandPropPage};

}  // namespace kiv
