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

// A control's factory: registers the class as a control of the type library.
class ControlFactory : public COleObjectFactory {
 public:
  ControlFactory(REFCLSID clsid, const CRuntimeClass* rtc, LPCOLESTR progId, UINT nameId, UINT bitmapId)
      : COleObjectFactory(clsid, rtc, FALSE, progId), nameId_(nameId), bitmapId_(bitmapId) {}

  BOOL UpdateRegistry(BOOL bRegister) override {
    if (bRegister)
      return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, GetProgID(), nameId_, bitmapId_,
                                        kControlRegFlags, kControlMiscStatus, LIBID_KIVCONTROLLib,
                                        kTypeLibMajor, kTypeLibMinor);
    return AfxOleUnregisterClass(m_clsid, GetProgID());
  }

 private:
  UINT nameId_;
  UINT bitmapId_;
};

// A page's factory: display name and in-process server only, no ProgID.
class PageFactory : public COleObjectFactory {
 public:
  PageFactory(REFCLSID clsid, const CRuntimeClass* rtc, LPCOLESTR progId, UINT nameId)
      : COleObjectFactory(clsid, rtc, FALSE, progId), nameId_(nameId) {}

  BOOL UpdateRegistry(BOOL bRegister) override {
    if (bRegister) return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, nameId_);
    return AfxOleUnregisterClass(m_clsid, nullptr);
  }

 private:
  UINT nameId_;
};

ControlFactory barGraphFactory(CLSID_BarGraph, RUNTIME_CLASS(CKivBarGraphTplCtrl), kProgIdBarGraph,
                               IDS_BARGRAPH, IDB_BARGRAPH);
PageFactory barGraphPageFactory(CLSID_BarGraphPropPage, RUNTIME_CLASS(CKivBarGraphTplPropPage),
                                kProgIdBarGraphPage, IDS_BARGRAPH_PPG);
ControlFactory commandFactory(CLSID_Command, RUNTIME_CLASS(CKivCommandCtrl), kProgIdCommand, IDS_COMMAND,
                              IDB_COMMAND);
PageFactory commandPageFactory(CLSID_CommandPropPage, RUNTIME_CLASS(CKivCommandPropPage),
                               kProgIdCommandPage, IDS_COMMAND_PPG);
CKivControlApp theApp;
ControlFactory indicatorFactory(CLSID_Indicator, RUNTIME_CLASS(CKivIndicatorTplCtrl), kProgIdIndicator,
                                IDS_INDICATOR, IDB_INDICATOR);
PageFactory indicatorPageFactory(CLSID_IndicatorPropPage, RUNTIME_CLASS(CKivIndicatorTplPropPage),
                                 kProgIdIndicatorPage, IDS_INDICATOR_PPG);
ControlFactory readoutFactory(CLSID_Readout, RUNTIME_CLASS(CKivReadoutTplCtrl), kProgIdReadout, IDS_READOUT,
                              IDB_READOUT);
PageFactory readoutPageFactory(CLSID_ReadoutPropPage, RUNTIME_CLASS(CKivReadoutTplPropPage),
                               kProgIdReadoutPage, IDS_READOUT_PPG);
PageFactory trendPenPageFactory(CLSID_TrendPenPropPage, RUNTIME_CLASS(CKivTrendPenPropPage),
                                kProgIdTrendPenPage, IDS_TRENDPEN_PPG);
ControlFactory trendFactory(CLSID_Trend, RUNTIME_CLASS(CKivTrendTplCtrl), kProgIdTrend, IDS_TREND,
                            IDB_TREND);
PageFactory trendPageFactory(CLSID_TrendPropPage, RUNTIME_CLASS(CKivTrendTplPropPage), kProgIdTrendPage,
                             IDS_TREND_PPG);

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
