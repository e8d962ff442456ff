// Each control's whole paint against cairo doing the same drawing, side by
// side in one run. The cairo peer is built from the drawing log of one paint
// of the same control at the same size, decoded once (before any timing)
// into cairo calls on an image surface with antialiasing off:
//
// - fills, rectangles, rounded rectangles and lines become the rectangles
//   that cover exactly the pixels ours sets (found by drawing the one
//   operation on a scratch bitmap), rows with equal spans merged into one
//   rectangle, one cairo_fill per operation and colour;
// - a text becomes its background rectangle and cairo_show_glyphs of the
//   same face at the same cell size, clipped as ours clips;
// - BitBlt becomes a fill of the off-screen surface as the source;
// - DrawFocusRect becomes its pixels filled with the difference operator.
//
// Each control is measured twice: repainting the same values, and with its
// values changing before every paint (the readout's value, the bar's
// height through 32 heights and back, the indicators swapping states, a new
// sample on each of the trend's six pens). For the changing case the peer
// decodes the logs of 32 consecutive paints once and replays them in turn.
//
// The timed loops run only our paint (InvalidateRect + UpdateWindow, as
// kivhost paints), after the property writes of the change when changing,
// and only the replay. After timing, the table prints, per control and
// size, both minimum times, the ratio, and how many pixels of cairo's
// picture differ from ours (all of them, and those outside the text boxes,
// where only a different rasteriser's glyphs may differ; for the changing
// case, in the last state decoded).
// --png=DIR writes both pictures of every case into DIR. Times are CPU
// times of the benchmark thread.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/controls/painted_controls.h"

namespace {

using kivtest::ControlKind;
using kivtest::PaintedControl;
using nlohmann::json;

struct Box {
  int x, y, w, h;
};

// ---- fonts as ours sizes them ----------------------------------------------------------

// The face file fontconfig gives for a family, as the platform asks for it.
std::string FaceFileOf(const std::string& family, bool bold) {
  FcInit();
  FcPattern* pat = FcPatternCreate();
  const bool system = family.empty() || family == "System";
  FcPatternAddString(pat, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(system ? "sans-serif" : family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  std::string file;
  FcChar8* f = nullptr;
  if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<char*>(f);
  if (m) FcPatternDestroy(m);
  return file;
}

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// A cairo font scaled as the platform scales the face: the cell height
// spans the face's ascent and descent, the advance of '0' is the cell width.
struct CairoFont {
  FT_Face face = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
};

CairoFont* FontFor(const std::string& family, int height, int width, int weight) {
  static std::map<std::string, CairoFont> fonts;
  const std::string key = family + "/" + std::to_string(height) + "/" + std::to_string(width) +
                          "/" + std::to_string(weight);
  auto it = fonts.find(key);
  if (it != fonts.end()) return &it->second;
  CairoFont& cf = fonts[key];
  const std::string file = FaceFileOf(family, weight >= 700);
  if (file.empty() || FT_New_Face(Library(), file.c_str(), 0, &cf.face) != 0) return &cf;
  FT_Face face = cf.face;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  long a = 0, d = 0;
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    a = os2->usWinAscent;
    d = os2->usWinDescent;
  } else {
    a = face->ascender;
    d = -face->descender;
  }
  FT_Fixed adv = 0;
  const FT_UInt zero = FT_Get_Char_Index(face, '0');
  long refAdvance = face->max_advance_width;
  if (zero != 0 && FT_Get_Advance(face, zero, FT_LOAD_NO_SCALE, &adv) == 0 && adv > 0) refAdvance = adv;
  const long h = std::abs(height) == 0 ? 16 : std::abs(height);
  const double scaleY = double(h) / double(a + d);
  long advance = std::abs(width);
  if (advance == 0) advance = std::max(1L, std::lround(double(refAdvance) * scaleY));
  const double scaleX = double(advance) / double(refAdvance);
  const double upem = face->units_per_EM;
  const double emX = std::max(1.0, std::round(upem * scaleX * 64.0)) / 64.0;
  const double emY = std::max(1.0, std::round(upem * scaleY * 64.0)) / 64.0;
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_TARGET_MONO);
  cairo_matrix_t fm, ctm;
  cairo_matrix_init_scale(&fm, emX, emY);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_NONE);
  cf.scaled = cairo_scaled_font_create(ff, &fm, &ctm, opts);
  cairo_font_options_destroy(opts);
  cairo_font_face_destroy(ff);
  return &cf;
}

// ---- the decoded paint -------------------------------------------------------------------

struct CairoOp {
  enum Kind { Fill, Invert, Text, Blit } kind = Fill;
  bool memory = false;  // drawn on the off-screen surface, else on the window's
  double r = 0, g = 0, b = 0;
  std::vector<Box> boxes;  // Fill, Invert
  // Text
  cairo_scaled_font_t* font = nullptr;
  std::vector<cairo_glyph_t> glyphs;
  bool clipped = false;
  Box clip{};
  // Blit: to (x, y, w, h) from the off-screen surface at (sx, sy)
  int x = 0, y = 0, w = 0, h = 0, sx = 0, sy = 0;
};

COLORREF ColorOf(const json& v) { return COLORREF(std::stoul(v.get<std::string>(), nullptr, 16)); }

void SetColor(CairoOp& op, COLORREF c) {
  op.r = GetRValue(c) / 255.0;
  op.g = GetGValue(c) / 255.0;
  op.b = GetBValue(c) / 255.0;
}

// The rectangles covering exactly the pixels equal to px, one per run of a
// row, runs of consecutive rows with the same columns merged.
// Only the pixels within `within` are looked at.
std::vector<Box> CoverOf(const PixelBuffer& buf, std::uint32_t px, Box within) {
  std::vector<Box> done, open;
  const int x1 = within.x + within.w;
  for (int y = within.y; y < within.y + within.h; ++y) {
    std::vector<Box> next;
    const std::uint32_t* row = buf.pixels.data() + std::size_t(y) * buf.width;
    for (int x = within.x; x < x1;) {
      if (row[x] != px) {
        ++x;
        continue;
      }
      int e = x;
      while (e < x1 && row[e] == px) ++e;
      auto o = std::find_if(open.begin(), open.end(), [&](const Box& b) { return b.x == x && b.w == e - x; });
      if (o != open.end()) {
        Box grown = *o;
        ++grown.h;
        open.erase(o);
        next.push_back(grown);
      } else {
        next.push_back(Box{x, y, e - x, 1});
      }
      x = e;
    }
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(next);
  }
  done.insert(done.end(), open.begin(), open.end());
  return done;
}

// Decodes one paint's log. Geometry is drawn, one operation at a time, on a
// scratch bitmap of the client's size through our own layer, and read back
// as rectangles per colour.
class Decoder {
 public:
  Decoder(int width, int height) : width_(width), height_(height), scratch_(CreateDIBContext(width, height)) {}
  ~Decoder() { DeleteDC(scratch_); }

  std::vector<CairoOp> ops;
  std::vector<Box> textBoxes;  // where cairo's glyphs may differ from ours

  // One log line. Geometry already decoded (the same line in an earlier
  // paint) is taken as it was.
  void Add(const std::string& line) {
    const json e = json::parse(line);
    const std::string op = e["op"];
    if (op != "BitBlt" && op != "DrawText") {
      auto it = decoded_.find(line);
      if (it == decoded_.end()) {
        const std::size_t before = ops.size();
        Add(e);
        it = decoded_.emplace(line, std::vector<CairoOp>(ops.begin() + std::ptrdiff_t(before), ops.end())).first;
        return;
      }
      ops.insert(ops.end(), it->second.begin(), it->second.end());
      return;
    }
    Add(e);
  }

  // Starts the next paint's operations (the decoded geometry is kept).
  std::vector<CairoOp> TakeOps() {
    std::vector<CairoOp> taken = std::move(ops);
    ops.clear();
    return taken;
  }

 private:
  void Add(const json& e) {
    const std::string op = e["op"];
    const bool memory = e["target"] == "memory";
    if (op == "FillRect") {
      if (e["color"].is_null()) return;
      const auto& r = e["rect"];
      within_ = Within(r[0], r[1], r[2], r[3]);
      Geometry(memory, nullptr, &e["color"], [&] {
        const RECT rc{r[0], r[1], r[2], r[3]};
        HBRUSH br = HBRUSH(GetCurrentObject(scratch_, OBJ_BRUSH));
        FillRect(scratch_, &rc, br);
      });
    } else if (op == "Rectangle" || op == "RoundRect") {
      const auto& r = e["rect"];
      const bool round = op == "RoundRect";
      within_ = Within(r[0], r[1], r[2], r[3]);
      Geometry(memory, &e["pen"], &e["brush"], [&] {
        if (round)
          RoundRect(scratch_, r[0], r[1], r[2], r[3], e["ellipse"][0], e["ellipse"][1]);
        else
          Rectangle(scratch_, r[0], r[1], r[2], r[3]);
      });
    } else if (op == "Line") {
      within_ = Within(e["from"][0], e["from"][1], e["to"][0], e["to"][1], 1);
      Geometry(memory, &e["pen"], nullptr, [&] {
        MoveToEx(scratch_, e["from"][0], e["from"][1], nullptr);
        LineTo(scratch_, e["to"][0], e["to"][1]);
      });
    } else if (op == "DrawFocusRect") {
      const auto& r = e["rect"];
      within_ = Within(r[0], r[1], r[2], r[3]);
      Clear(0);
      const RECT rc{r[0], r[1], r[2], r[3]};
      DrawFocusRect(scratch_, &rc);
      CairoOp o;
      o.kind = CairoOp::Invert;
      o.memory = memory;
      o.boxes = CoverOf(*GetContextPixels(scratch_), 0x00FFFFFF, within_);
      ops.push_back(std::move(o));
    } else if (op == "BitBlt") {
      CairoOp o;
      o.kind = CairoOp::Blit;
      o.memory = memory;
      o.x = e["to"][0], o.y = e["to"][1], o.w = e["to"][2], o.h = e["to"][3];
      o.sx = e["from"][0], o.sy = e["from"][1];
      ops.push_back(std::move(o));
    } else if (op == "DrawText") {
      Text(e, memory);
    }
  }

  static constexpr std::uint32_t kSentinels[] = {0x00123457, 0x00654321, 0x000A0B0C};

  // The scratch pixels an operation with these corners can set (a line's
  // end points taken with `margin` around them), within the bitmap.
  Box Within(int l, int t, int r, int b, int margin = 0) const {
    const int x0 = std::clamp(std::min(l, r) - margin, 0, width_), x1 = std::clamp(std::max(l, r) + 1 + margin, 0, width_);
    const int y0 = std::clamp(std::min(t, b) - margin, 0, height_), y1 = std::clamp(std::max(t, b) + 1 + margin, 0, height_);
    return Box{x0, y0, x1 - x0, y1 - y0};
  }

  // Clears what the next operation can set (nothing else is looked at).
  void Clear(std::uint32_t px) {
    auto* buf = const_cast<PixelBuffer*>(GetContextPixels(scratch_));
    for (int y = within_.y; y < within_.y + within_.h; ++y) {
      std::uint32_t* row = buf->pixels.data() + std::size_t(y) * buf->width;
      std::fill(row + within_.x, row + within_.x + within_.w, px);
    }
  }

  // Draws with a pen and a brush of the logged colours (null: the null pen
  // or brush) and turns each colour's pixels into one fill.
  template <class DrawFn>
  void Geometry(bool memory, const json* pen, const json* brush, DrawFn draw) {
    const bool hasPen = pen && !pen->is_null(), hasBrush = brush && !brush->is_null();
    const COLORREF penC = hasPen ? ColorOf(*pen) : 0, brushC = hasBrush ? ColorOf(*brush) : 0;
    std::uint32_t sentinel = kSentinels[0];
    for (std::uint32_t s : kSentinels) {
      if ((!hasPen || Pixel(penC) != s) && (!hasBrush || Pixel(brushC) != s)) {
        sentinel = s;
        break;
      }
    }
    Clear(sentinel);
    HPEN p = hasPen ? CreatePen(PS_SOLID, 1, penC) : HPEN(GetStockObject(NULL_PEN));
    HBRUSH b = hasBrush ? CreateSolidBrush(brushC) : HBRUSH(GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(scratch_, p), oldBrush = SelectObject(scratch_, b);
    draw();
    SelectObject(scratch_, oldPen);
    SelectObject(scratch_, oldBrush);
    DeleteObject(p);
    DeleteObject(b);
    const PixelBuffer& buf = *GetContextPixels(scratch_);
    auto fill = [&](COLORREF c) {
      CairoOp o;
      o.kind = CairoOp::Fill;
      o.memory = memory;
      SetColor(o, c);
      o.boxes = CoverOf(buf, Pixel(c), within_);
      if (!o.boxes.empty()) ops.push_back(std::move(o));
    };
    if (hasPen) fill(penC);
    if (hasBrush && (!hasPen || brushC != penC)) fill(brushC);
  }

  static std::uint32_t Pixel(COLORREF c) {
    return (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
  }

  void Text(const json& e, bool memory) {
    const std::string utf8 = e["text"];
    std::u32string cps;
    for (std::size_t i = 0; i < utf8.size();) {  // the log's UTF-8 back to code points
      const unsigned char c = utf8[i];
      const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
      for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
      cps += cp;
      i += n;
    }
    const json& f = e["font"];
    const std::string face = f["face"];
    const int height = f["height"], width = f["width"], weight = f["weight"];
    // Our metrics for the layout, exactly as the text is placed.
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    for (std::size_t i = 0; i < face.size() && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = WCHAR(face[i]);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(scratch_, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(scratch_, &tm);
    SelectObject(scratch_, old);
    DeleteObject(font);

    const auto& r = e["rect"];
    const long l = r[0], t = r[1], rr = r[2], bb = r[3];
    const unsigned format = e["format"];
    if (!(format & DT_SINGLELINE) && cps.find_first_of(U"\r\n") != std::u32string::npos) {
      std::fprintf(stderr, "paint_bench: multi-line text is not decoded\n");
    }
    const long cells = long(cps.size()), lineW = cells * tm.tmAveCharWidth;
    long x = l, top = t;
    if (format & DT_CENTER) x = l + (rr - l - lineW) / 2;
    else if (format & DT_RIGHT) x = rr - lineW;
    if (format & DT_VCENTER) top = t + (bb - t - tm.tmHeight) / 2;
    else if (format & DT_BOTTOM) top = bb - tm.tmHeight;
    const bool clipped = !(format & DT_NOCLIP);
    const Box clip{int(l), int(t), int(rr - l), int(bb - t)};
    auto clipTo = [&](Box b) {
      if (!clipped) return b;
      const int x0 = std::max(b.x, clip.x), y0 = std::max(b.y, clip.y);
      const int x1 = std::min(b.x + b.w, clip.x + clip.w), y1 = std::min(b.y + b.h, clip.y + clip.h);
      return Box{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    };
    if (!e["background"].is_string() || e["background"] != "transparent") {
      CairoOp bg;
      bg.memory = memory;
      SetColor(bg, ColorOf(e["background"]));
      const Box cell = clipTo(Box{int(x), int(top), int(lineW), int(tm.tmHeight)});
      if (cell.w > 0 && cell.h > 0) {
        bg.boxes.push_back(cell);
        ops.push_back(std::move(bg));
      }
    }
    CairoFont* cf = FontFor(face, height, width, weight);
    if (!cf->scaled || cells == 0) return;
    CairoOp o;
    o.kind = CairoOp::Text;
    o.memory = memory;
    SetColor(o, ColorOf(e["color"]));
    o.font = cf->scaled;
    o.clipped = clipped;
    o.clip = clip;
    for (long i = 0; i < cells; ++i) {
      const char32_t cp = cps[std::size_t(i)];
      if (cp < 0x20) continue;
      o.glyphs.push_back(cairo_glyph_t{FT_Get_Char_Index(cf->face, FT_ULong(cp)),
                                       double(x + i * tm.tmAveCharWidth), double(top + tm.tmAscent)});
    }
    textBoxes.push_back(clipTo(Box{int(x - tm.tmAveCharWidth), int(top - tm.tmHeight / 4),
                                   int(lineW + 2 * tm.tmAveCharWidth), int(tm.tmHeight + tm.tmHeight / 2)}));
    ops.push_back(std::move(o));
  }

  int width_, height_;
  HDC scratch_;
  Box within_{};
  std::map<std::string, std::vector<CairoOp>> decoded_;
};

// Both surfaces of one replay: the window's and the off-screen one.
class CairoPeer {
 public:
  CairoPeer(int width, int height, std::vector<std::vector<CairoOp>> states)
      : states_(std::move(states)),
        window_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
        memory_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
        crWindow_(cairo_create(window_)),
        crMemory_(cairo_create(memory_)) {
    for (cairo_t* cr : {crWindow_, crMemory_}) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
  ~CairoPeer() {
    cairo_destroy(crWindow_);
    cairo_destroy(crMemory_);
    cairo_surface_destroy(window_);
    cairo_surface_destroy(memory_);
  }
  CairoPeer(const CairoPeer&) = delete;
  CairoPeer& operator=(const CairoPeer&) = delete;

  // The paint of state `state` (modulo the states decoded).
  void Replay(std::size_t state = 0) {
    for (const CairoOp& op : states_[state % states_.size()]) {
      cairo_t* cr = op.memory ? crMemory_ : crWindow_;
      switch (op.kind) {
        case CairoOp::Fill:
          cairo_set_source_rgb(cr, op.r, op.g, op.b);
          for (const Box& b : op.boxes) cairo_rectangle(cr, b.x, b.y, b.w, b.h);
          cairo_fill(cr);
          break;
        case CairoOp::Invert:
          cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
          cairo_set_source_rgb(cr, 1, 1, 1);
          for (const Box& b : op.boxes) cairo_rectangle(cr, b.x, b.y, b.w, b.h);
          cairo_fill(cr);
          cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
          break;
        case CairoOp::Text:
          if (op.clipped) {
            cairo_save(cr);
            cairo_rectangle(cr, op.clip.x, op.clip.y, op.clip.w, op.clip.h);
            cairo_clip(cr);
          }
          cairo_set_scaled_font(cr, op.font);
          cairo_set_source_rgb(cr, op.r, op.g, op.b);
          cairo_show_glyphs(cr, op.glyphs.data(), int(op.glyphs.size()));
          if (op.clipped) cairo_restore(cr);
          break;
        case CairoOp::Blit:
          cairo_set_source_surface(cr, op.memory ? window_ : memory_, op.x - op.sx, op.y - op.sy);
          cairo_rectangle(cr, op.x, op.y, op.w, op.h);
          cairo_fill(cr);
          break;
      }
    }
    cairo_surface_flush(window_);
  }
  cairo_surface_t* window() const { return window_; }
  std::size_t states() const { return states_.size(); }

 private:
  std::vector<std::vector<CairoOp>> states_;
  cairo_surface_t* window_;
  cairo_surface_t* memory_;
  cairo_t* crWindow_;
  cairo_t* crMemory_;
};

// ---- the cases -------------------------------------------------------------------------------

struct Case {
  ControlKind kind;
  int width, height;
  bool changing = false;
  std::string label;  // "readout 120x100"
  std::unique_ptr<PaintedControl> control;
  std::unique_ptr<CairoPeer> peer;
  std::vector<Box> textBoxes;
  std::size_t operations = 0;
  std::vector<std::uint32_t> lastOurs;  // changing: our picture of the last state decoded
};

std::vector<std::unique_ptr<Case>>& Cases() {
  static std::vector<std::unique_ptr<Case>> cases;
  return cases;
}

std::string LabelOf(ControlKind kind, int width, int height) {
  return std::string(kivtest::NameOf(kind)) + " " + std::to_string(width) + "x" + std::to_string(height);
}

void AddCase(ControlKind kind, int width, int height, bool changing) {
  auto c = std::make_unique<Case>();
  c->kind = kind;
  c->width = width;
  c->height = height;
  c->changing = changing;
  c->label = LabelOf(kind, width, height);
  c->control = std::make_unique<PaintedControl>(kind, width, height);
  if (!c->control->active()) {
    std::fprintf(stderr, "paint_bench: %s did not activate\n", c->label.c_str());
    return;
  }
  Decoder decoder(width, height);
  std::vector<std::vector<CairoOp>> states;
  const int paints = changing ? PaintedControl::kChangingStates : 1;
  for (int i = 0; i < paints; ++i) {
    if (changing) c->control->Change(i);
    std::vector<std::string> lines;
    SetGlobalDrawingLog([&](const std::string& line) { lines.push_back(line); });
    c->control->Paint();
    SetGlobalDrawingLog({});
    for (const std::string& l : lines) decoder.Add(l);
    c->operations = std::max(c->operations, lines.size());
    states.push_back(decoder.TakeOps());
  }
  if (changing) c->lastOurs = c->control->surface().pixels;
  c->textBoxes = decoder.textBoxes;
  c->peer = std::make_unique<CairoPeer>(width, height, std::move(states));
  Case* raw = c.get();
  const std::string what = changing ? "changing/" : "repeating/";
  if (changing) {
    benchmark::RegisterBenchmark(("ours/" + what + c->label).c_str(), [raw](benchmark::State& state) {
      int step = PaintedControl::kChangingStates;  // the trend's samples go on from the last decoded
      for (auto _ : state) {
        raw->control->Change(step++);
        raw->control->Paint();
        benchmark::ClobberMemory();
      }
    });
  } else {
    benchmark::RegisterBenchmark(("ours/" + what + c->label).c_str(), [raw](benchmark::State& state) {
      for (auto _ : state) {
        raw->control->Paint();
        benchmark::ClobberMemory();
      }
    });
  }
  benchmark::RegisterBenchmark(("cairo/" + what + c->label).c_str(), [raw](benchmark::State& state) {
    std::size_t step = 0;
    for (auto _ : state) {
      raw->peer->Replay(step++);
      benchmark::ClobberMemory();
    }
  });
  if (kind == ControlKind::Command) {
    // The command control's paint is one fill of its area: memset of the
    // same bytes is its floor.
    benchmark::RegisterBenchmark(("memset/" + what + c->label).c_str(), [raw](benchmark::State& state) {
      std::vector<std::uint32_t> area(std::size_t(raw->width) * std::size_t(raw->height));
      int byte = 0;
      for (auto _ : state) {
        std::memset(area.data(), byte++ & 0xFF, area.size() * 4);
        benchmark::ClobberMemory();
      }
    });
  }
  Cases().push_back(std::move(c));
}

// Pixels where cairo's picture and ours differ: all of them, and those
// outside every text box.
std::pair<long, long> Differences(const Case& c) {
  const std::uint32_t* ours;
  if (c.changing) {
    c.peer->Replay(c.peer->states() - 1);
    ours = c.lastOurs.data();
  } else {
    c.control->Paint();
    c.peer->Replay();
    ours = c.control->surface().pixels.data();
  }
  cairo_surface_t* s = c.peer->window();
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  long all = 0, outside = 0;
  for (int y = 0; y < c.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < c.width; ++x) {
      if ((row[x] & 0x00FFFFFF) == (ours[std::size_t(y) * std::size_t(c.width) + x] & 0x00FFFFFF)) continue;
      ++all;
      const bool inText = std::any_of(c.textBoxes.begin(), c.textBoxes.end(), [&](const Box& b) {
        return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
      });
      if (!inText) ++outside;
    }
  }
  return {all, outside};
}

void WritePictures(const Case& c, const std::string& dir) {
  std::string stem = dir + "/" + c.label + (c.changing ? " changing" : "");
  std::replace(stem.begin() + std::ptrdiff_t(dir.size()) + 1, stem.end(), ' ', '-');
  std::string error;
  WritePng(stem + "-ours.png", c.control->surface(), nullptr, &error);
  cairo_surface_write_to_png(c.peer->window(), (stem + "-cairo.png").c_str());
}

// Keeps the fastest repetition of every benchmark, in CPU time: both sides
// run on one thread, and on a shared machine the wall time also counts the
// time the thread waited for a core.
class MinimumReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const double t = run.GetAdjustedCPUTime();
      auto it = ns.find(name);
      if (it == ns.end() || t < it->second) ns[name] = t;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  std::string pngDir, only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--png=", 6) == 0) pngDir = argv[i] + 6;
    if (std::strncmp(argv[i], "--case=", 7) == 0) only = argv[i] + 7;  // e.g. "readout 120x100"
  }
  auto add = [&](ControlKind k, SIZE s, bool changing) {
    if (only.empty() || only == LabelOf(k, int(s.cx), int(s.cy))) AddCase(k, int(s.cx), int(s.cy), changing);
  };
  // Repeating and changing at the demo sizes, 400 x 800 and 1600 x 800
  // (the command control shows no value: it has no changing case);
  // repeating only at the other sizes of the growth from 50 x 100 up.
  const SIZE scaling[] = {{50, 100}, {100, 200}, {200, 400}, {400, 800}, {800, 400}, {1600, 800}};
  for (ControlKind k : kivtest::kAllControls) {
    for (bool changing : {false, true}) {
      if (changing && k == ControlKind::Command) continue;
      add(k, kivtest::DemoSizeOf(k), changing);
      for (SIZE s : scaling) {
        if (!changing || (s.cx == 400 && s.cy == 800) || (s.cx == 1600 && s.cy == 800)) add(k, s, changing);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  MinimumReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-22s %-9s %5s %12s %12s %10s %14s %12s\n", "control", "values", "ops", "ours ns", "cairo ns",
              "cairo/ours", "px differ(out)", "ours/memset");
  for (const auto& c : Cases()) {
    const std::string what = c->changing ? "changing/" : "repeating/";
    const auto ours = reporter.ns.find("ours/" + what + c->label);
    const auto cairo = reporter.ns.find("cairo/" + what + c->label);
    const auto [all, outside] = Differences(*c);
    if (!pngDir.empty()) WritePictures(*c, pngDir);
    if (ours == reporter.ns.end() || cairo == reporter.ns.end()) continue;
    std::printf("%-22s %-9s %5zu %12.0f %12.0f %10.2f %8ld (%ld)", c->label.c_str(),
                c->changing ? "changing" : "repeating", c->operations, ours->second, cairo->second,
                cairo->second / ours->second, all, outside);
    const auto floor = reporter.ns.find("memset/" + what + c->label);
    if (floor != reporter.ns.end()) std::printf(" %12.2f", ours->second / floor->second);
    std::printf("\n");
  }
  benchmark::Shutdown();
  Cases().clear();
  return 0;
}
