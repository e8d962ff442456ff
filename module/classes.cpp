// The module's eleven creatable classes and its module object, built at
// load in this order (the module object after the Command Settings page's
// factory), then the module's start-up. Kept in one file so the order of
// construction is the order written here.
#include "controls/bargraph/bargraph_ctrl.h"
#include "controls/bargraph/bargraph_proppage.h"
#include "controls/command/command_ctrl.h"
#include "controls/command/command_proppage.h"
#include "controls/indicator/indicator_ctrl.h"
#include "controls/indicator/indicator_proppage.h"
#include "controls/readout/readout_ctrl.h"
#include "controls/readout/readout_proppage.h"
#include "controls/trend/trend_ctrl.h"
#include "controls/trend/trend_proppage.h"
#include "controls/trend/trendpen_proppage.h"
#include "core/identities.h"
#include "module/kivcontrol_app.h"

namespace kiv {

namespace {

// One factory per class: a new object of the class for every request, and
// the class's registry entries. A control is registered as a control of the
// type library, with its ProgID and toolbox bitmap; a page gets only its
// display name and in-process server, no ProgID.
enum class Kind { Control, Page };
class ClassFactory : public COleObjectFactory {
 public:
  ClassFactory(Kind kind, REFCLSID clsid, const CRuntimeClass* rtc, LPCOLESTR progId, UINT nameId,
               UINT bitmapId = 0)
      : COleObjectFactory(clsid, rtc, FALSE, progId), kind_(kind), nameId_(nameId), bitmapId_(bitmapId) {}

  BOOL UpdateRegistry(BOOL bRegister) override {
    if (kind_ == Kind::Page) {
      if (bRegister) return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, nameId_);
      return AfxOleUnregisterClass(m_clsid, nullptr);
    }
    if (bRegister)
      return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, GetProgID(), nameId_, bitmapId_,
                                        kControlRegFlags, kControlMiscStatus, LIBID_KIVCONTROLLib,
                                        kTypeLibMajor, kTypeLibMinor);
    return AfxOleUnregisterClass(m_clsid, GetProgID());
  }

 private:
  Kind kind_;
  UINT nameId_;
  UINT bitmapId_;
};

constexpr Kind kControl = Kind::Control;
constexpr Kind kPage = Kind::Page;

// clang-format off
ClassFactory barGraphFactory(kControl, CLSID_BarGraph, RUNTIME_CLASS(CKivBarGraphTplCtrl), kProgIdBarGraph, IDS_BARGRAPH, IDB_BARGRAPH);
ClassFactory barGraphPageFactory(kPage, CLSID_BarGraphPropPage, RUNTIME_CLASS(CKivBarGraphTplPropPage), kProgIdBarGraphPage, IDS_BARGRAPH_PPG);
ClassFactory commandFactory(kControl, CLSID_Command, RUNTIME_CLASS(CKivCommandCtrl), kProgIdCommand, IDS_COMMAND, IDB_COMMAND);
ClassFactory commandPageFactory(kPage, CLSID_CommandPropPage, RUNTIME_CLASS(CKivCommandPropPage), kProgIdCommandPage, IDS_COMMAND_PPG);
CKivControlApp theApp;
ClassFactory indicatorFactory(kControl, CLSID_Indicator, RUNTIME_CLASS(CKivIndicatorTplCtrl), kProgIdIndicator, IDS_INDICATOR, IDB_INDICATOR);
ClassFactory indicatorPageFactory(kPage, CLSID_IndicatorPropPage, RUNTIME_CLASS(CKivIndicatorTplPropPage), kProgIdIndicatorPage, IDS_INDICATOR_PPG);
ClassFactory readoutFactory(kControl, CLSID_Readout, RUNTIME_CLASS(CKivReadoutTplCtrl), kProgIdReadout, IDS_READOUT, IDB_READOUT);
ClassFactory readoutPageFactory(kPage, CLSID_ReadoutPropPage, RUNTIME_CLASS(CKivReadoutTplPropPage), kProgIdReadoutPage, IDS_READOUT_PPG);
ClassFactory trendPenPageFactory(kPage, CLSID_TrendPenPropPage, RUNTIME_CLASS(CKivTrendPenPropPage), kProgIdTrendPenPage, IDS_TRENDPEN_PPG);
ClassFactory trendFactory(kControl, CLSID_Trend, RUNTIME_CLASS(CKivTrendTplCtrl), kProgIdTrend, IDS_TREND, IDB_TREND);
ClassFactory trendPageFactory(kPage, CLSID_TrendPropPage, RUNTIME_CLASS(CKivTrendTplPropPage), kProgIdTrendPage, IDS_TREND_PPG);
// clang-format on

// Last: runs the module object's start-up once everything above is built,
// and its shut-down before anything above is destroyed.
AfxModuleStartup startup(AfxGetStaticModuleState());

}  // namespace

BOOL CKivControlApp::InitInstance() { return COleControlModule::InitInstance(); }

int CKivControlApp::ExitInstance() { return COleControlModule::ExitInstance(); }

std::vector<COleObjectFactory*> ModuleFactories() {
  AFX_MODULE_STATE* state = AfxGetStaticModuleState();
  std::lock_guard<std::recursive_mutex> lock(state->m_factoryLock);
  return state->m_factoryList;
}

}  // namespace kiv
