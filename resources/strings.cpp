// The module's string table: class display names, user type names and page
// captions.
#include "core/identities.h"
#include "resources/resource_set.h"

namespace {
// The text pointers refer to string literals, which live as long as the program, so the table can
// be constexpr and owns nothing.
struct StringRow {
  UINT id;
  const char16_t* text;
};
// Each control has a display name, a page name and a page caption; the pen page has no control row
// because it belongs to the trend. Rows are identified by id, not by position, so they may be
// reordered, but an id must not appear twice.
constexpr StringRow kStrings[] = {
    {kiv::IDS_BARGRAPH, u"Zevro BarGraph Control"},
    {kiv::IDS_BARGRAPH_PPG, u"Zevro BarGraph Property Page"},
    {kiv::IDS_BARGRAPH_PPG_CAPTION, u"Bar Graph Attributes"},
    {kiv::IDS_COMMAND, u"Zevro Command Control"},
    {kiv::IDS_COMMAND_PPG, u"Zevro Command Property Page"},
    {kiv::IDS_COMMAND_PPG_CAPTION, u"Command Settings"},
    {kiv::IDS_INDICATOR, u"Zevro Indicator Control"},
    {kiv::IDS_INDICATOR_PPG, u"Zevro Indicator Property Page"},
    {kiv::IDS_INDICATOR_PPG_CAPTION, u"Indicator Attributes"},
    {kiv::IDS_READOUT, u"Zevro Readout Control"},
    {kiv::IDS_READOUT_PPG, u"Zevro Readout Property Page"},
    {kiv::IDS_READOUT_PPG_CAPTION, u"Readout Attributes"},
    {kiv::IDS_TRENDPEN_PPG, u"Zevro SimpleTrend Pen Property Page"},
    {kiv::IDS_TRENDPEN_PPG_CAPTION, u"Pen Attributes"},
    {kiv::IDS_TREND, u"Zevro SimpleTrend Control"},
    {kiv::IDS_TREND_PPG, u"Zevro SimpleTrend Property Page"},
    {kiv::IDS_TREND_PPG_CAPTION, u"Trend Attributes"},
};
}  // namespace

// Adds one entry for each row, so a new string needs only its id and a row above.
KIV_RESOURCES(StringTable) {
  for (const StringRow& r : kStrings) out.push_back(MakeStringResource(int(r.id), r.text));
}
