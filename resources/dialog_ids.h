// The dialog items of the page templates, by the ids the templates give them.
#pragma once

namespace kiv {

// Command Settings page (template 10200).
constexpr int IDC_CMD_TYPE_LABEL = 10210;
constexpr int IDC_CMD_TYPE = 10209;            // kind selector
constexpr int IDC_CMD_BUTTON_LABEL = 10211;
constexpr int IDC_CMD_BUTTON = 10212;          // button selector
constexpr int IDC_CMD_LABEL_CAPTION = 10213;
constexpr int IDC_CMD_COLORS_CAPTION = 10214;
constexpr int IDC_CMD_TAG_CAPTION = 10215;
constexpr int IDC_CMD_EXPRESSION = 10216;
constexpr int IDC_CMD_TARGET = 10217;
constexpr int IDC_CMD_EXPRESSION_CAPTION = 10218;
constexpr int IDC_CMD_TARGET_CAPTION = 10219;
constexpr int IDC_CMD_LABEL = 10201;           // label of the current button
constexpr int IDC_CMD_BACKCOLOR = 10206;       // background swatch
constexpr int IDC_CMD_FORECOLOR = 10207;       // foreground swatch
constexpr int IDC_CMD_TAG = 10208;             // tag of the current button
constexpr int IDC_CMD_FORE_CAPTION = 10220;
constexpr int IDC_CMD_BACK_CAPTION = 10221;

// Items the readout and bar graph templates share.
constexpr int IDC_DEVICE_NAME_CAPTION = 205;
constexpr int IDC_DEVICE_NAME = 202;
constexpr int IDC_UNITS_CAPTION = 216;
constexpr int IDC_UNITS = 221;

// Readout page (template 10203).
constexpr int IDC_FONT_SIZE_CAPTION = 208;
constexpr int IDC_FONT_SIZE = 226;
constexpr int IDC_DECIMALS = 227;
constexpr int IDC_DECIMALS_CAPTION = 232;

// Bar graph page (template 10201).
constexpr int IDC_MAX_CAL_CAPTION = 225;
constexpr int IDC_MAX_CAL = 230;
constexpr int IDC_MIN_CAL_CAPTION = 235;
constexpr int IDC_MIN_CAL = 239;

// Indicator page (template 10202).
constexpr int IDC_IND_STYLE_CAPTION = 204;
constexpr int IDC_IND_STYLE = 206;
constexpr int IDC_IND_DEVICE_NAME_CAPTION = 203;
constexpr int IDC_IND_INDICATOR_CAPTION = 212;
constexpr int IDC_IND_INDICATOR = 217;     // chooses the indicator being edited
constexpr int IDC_IND_DEVICE_NAME = 224;
constexpr int IDC_IND_LABEL = 231;         // label of the chosen indicator
constexpr int IDC_IND_BACKCOLOR = 236;     // background swatch
constexpr int IDC_IND_FORECOLOR = 240;     // foreground swatch
constexpr int IDC_IND_ACTIVATED = 241;     // hidden check box
// (the font size combo box is IDC_FONT_SIZE, 226, as on the readout page)

// Trend page (template 10204); its device name caption is IDC_DEVICE_NAME_CAPTION.
constexpr int IDC_TREND_DEVICE_NAME = 211;
constexpr int IDC_TREND_STYLE_CAPTION = 218;
constexpr int IDC_TREND_BACKCOLOR_CAPTION = 228;
constexpr int IDC_TREND_BACKCOLOR = 233;   // plot background swatch
constexpr int IDC_TREND_STYLE = 213;
constexpr int IDC_TREND_TRIGGER_CAPTION = 222;
constexpr int IDC_TREND_TRIGGER = 237;
constexpr int IDC_TREND_GRID_GROUP = 243;
constexpr int IDC_TREND_GRIDCOLOR_CAPTION = 244;
constexpr int IDC_TREND_GRIDCOLOR = 234;   // grid line swatch
constexpr int IDC_TREND_HORIZONTAL = 245;
constexpr int IDC_TREND_VERTICAL_CAPTION = 247;
constexpr int IDC_TREND_VERTICAL = 246;

// Pen page (template 105).
constexpr int IDC_PEN_SELECTOR_CAPTION = 223;
constexpr int IDC_PEN_SELECTOR = 219;
constexpr int IDC_PEN_NAME = 229;
constexpr int IDC_PEN_UNITS = 234;
constexpr int IDC_PEN_COLOR = 210;         // pen colour swatch
constexpr int IDC_PEN_ALARMCOLOR = 214;    // alarm colour swatch, hidden
constexpr int IDC_PEN_MAX = 238;
constexpr int IDC_PEN_MIN = 242;

}  // namespace kiv
