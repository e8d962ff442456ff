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

}  // namespace kiv
