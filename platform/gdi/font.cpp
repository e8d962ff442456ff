// Fonts: fontconfig finds the face a font asks for (with a stated fallback
// when it is missing), FreeType renders its glyphs as 1-bit images scaled
// so that every glyph advances exactly the font's character width in a cell
// of its height (or, for a proportional face asked for with width 0, by its
// own width). Faces (per file and size) and glyph images are cached
// here, so a font made and deleted for every text box costs neither an
// opening of the file nor a rasterising of a glyph already seen.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com/com.h"
#include "platform/gdi/gdi_p.h"
#include "platform/testing/access_p.h"

namespace kiv::gdi {

namespace {

// Cells larger than this are drawn at this size: no screen of this system
// comes near it, and it bounds the glyph images FreeType is asked for.
constexpr i64 kMaxCell = 2048;
constexpr i64 kDefaultHeight = 16;
constexpr std::size_t kMaxFaces = 16;
constexpr std::size_t kMaxGlyphs = 4096;
constexpr std::size_t kMaxResolved = 64;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- finding the file ------------------------------------------------------------

struct FaceFile {
  std::string file;  // empty: no usable face at all
  std::uint64_t id = 0;  // one per resolution: keys the sized faces without the path
  int index = 0;
  bool bold = false;  // the file's own weight is bold
};

// Families that stand in for the ones the module asks for, the first
// installed one of a family's rows preferred: the one place where a
// requested face is mapped to an installed one. "MS Sans Serif", the
// dialogs' font, is a bitmap face of the platform, narrower than any
// metric-compatible sans: the page templates were laid out for its widths,
// which the narrow sans of fonts-liberation stays within, so no caption is
// clipped; the wider sans faces only stand in when that one is missing.
constexpr std::pair<const char*, const char*> kMetricAliases[] = {
    {"courier new", "liberation mono"},       {"courier new", "cousine"},
    {"courier", "liberation mono"},           {"arial", "liberation sans"},
    {"arial", "arimo"},                       {"ms sans serif", "liberation sans narrow"},
    {"ms sans serif", "liberation sans"},     {"ms sans serif", "arimo"},
    {"times new roman", "liberation serif"},  {"times new roman", "tinos"},
};

bool HasStandIn(const std::string& requested) {
  for (const auto& row : kMetricAliases) {
    if (requested == row.first) return true;
  }
  return false;
}

bool IsMetricAlias(const std::string& requested, const std::string& found) {
  for (const auto& [a, b] : kMetricAliases) {
    if (requested == a && found == b) return true;
  }
  return false;
}

FcPattern* MatchFont(const char* family, bool bold, bool italic, bool mono) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return nullptr;
  if (family) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  if (mono) FcPatternAddInteger(pat, FC_SPACING, FC_MONO);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  return m;
}

bool HasFamily(FcPattern* m, const std::string& wanted, const std::string& requested) {
  FcChar8* fam = nullptr;
  for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
    const std::string f = lower(reinterpret_cast<const char*>(fam));
    if (f == wanted || IsMetricAlias(requested, f)) return true;
  }
  return false;
}

FaceFile FileOf(FcPattern* m) {
  FaceFile f;
  FcChar8* file = nullptr;
  if (!m || FcPatternGetString(m, FC_FILE, 0, &file) != FcResultMatch) return f;
  f.file = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(m, FC_INDEX, 0, &f.index);
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
  f.bold = weight >= FC_WEIGHT_BOLD;
  return f;
}

std::string describe(FcPattern* m) {
  FcChar8* fam = nullptr;
  FcChar8* file = nullptr;
  std::string s = "\"";
  if (FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch) s += reinterpret_cast<char*>(fam);
  s += "\"";
  if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
    s += " (";
    s += reinterpret_cast<char*>(file);
    s += ")";
  }
  return s;
}

// The face for a requested family: the family itself (or its metric
// alias); when it is not installed, a monospace face, then any face, and a
// one-time note on stderr saying which.
FaceFile ResolveUncached(const std::string& face, bool bold, bool italic) {
  static bool initialised = FcInit();
  if (!initialised) return {};
  const std::string wanted = lower(face);
  // The system font is the platform's default face, whatever that is here.
  if (wanted.empty() || wanted == "system") {
    FcPattern* m = MatchFont("sans-serif", bold, italic, false);
    FaceFile f = FileOf(m);
    if (m) FcPatternDestroy(m);
    return f;
  }
  // A family with stand-ins takes the first installed one in the table's
  // order, whichever of them fontconfig's own aliases would pick.
  FcPattern* m = MatchFont(face.c_str(), bold, italic, false);
  if (m && HasFamily(m, wanted, HasStandIn(wanted) ? std::string() : wanted)) {
    FaceFile f = FileOf(m);
    FcPatternDestroy(m);
    return f;
  }
  if (m) FcPatternDestroy(m);
  // fontconfig may know no alias for the requested family: ask for its
  // stand-ins by name.
  for (const auto& [requested, standIn] : kMetricAliases) {
    if (wanted != requested) continue;
    m = MatchFont(standIn, bold, italic, false);
    if (m && HasFamily(m, standIn, wanted)) {
      FaceFile f = FileOf(m);
      FcPatternDestroy(m);
      return f;
    }
    if (m) FcPatternDestroy(m);
  }
  bool fellToAny = false;
  m = MatchFont("monospace", bold, italic, true);
  int spacing = -1;
  if (m && (FcPatternGetInteger(m, FC_SPACING, 0, &spacing) != FcResultMatch || spacing < FC_MONO)) {
    FcPatternDestroy(m);
    m = nullptr;
  }
  if (!m) {
    m = MatchFont(nullptr, bold, italic, false);
    fellToAny = true;
  }
  FaceFile f = FileOf(m);
  static auto* warned = new std::unordered_set<std::string>;
  if (warned->insert(wanted).second) {
    // The faces the module asks for come with fonts-liberation.
    const char* hint = IsMetricAlias(wanted, "liberation mono") ||
                               IsMetricAlias(wanted, "liberation sans") ||
                               IsMetricAlias(wanted, "liberation sans narrow") ||
                               IsMetricAlias(wanted, "liberation serif")
                           ? " (install fonts-liberation)"
                           : "";
    if (f.file.empty()) {
      std::fprintf(stderr, "kivcontrol: font \"%s\" not found and no other face installed; "
                           "text is not drawn%s\n", face.c_str(), hint);
    } else {
      std::fprintf(stderr, "kivcontrol: font \"%s\" not found; using %s face %s instead%s\n",
                   face.c_str(), fellToAny ? "the default" : "the monospace", describe(m).c_str(),
                   hint);
    }
  }
  if (m) FcPatternDestroy(m);
  return f;
}

const FaceFile& resolve(const std::string& face, bool bold, bool italic) {
  static auto* cache = new std::unordered_map<std::string, FaceFile>;
  std::string key = face;
  key += bold ? "\x01" : "\x02";
  key += italic ? "\x01" : "\x02";
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  if (cache->size() >= kMaxResolved) cache->clear();
  static std::uint64_t next_id = 1;
  FaceFile f = ResolveUncached(face, bold, italic);
  f.id = next_id++;
  return cache->emplace(std::move(key), std::move(f)).first->second;
}

// ---- sized faces -----------------------------------------------------------------

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

// One opened face at one cell size.
struct GlyphEntry;
struct SizedFace {
  std::uint64_t id = 0;  // never reused: keys the glyph cache
  FT_Face face = nullptr;
  FontMetrics metrics;
  FT_Pos embolden = 0;  // 26.6 strength when bold is synthesised
  // The cached entries of the printable ASCII characters (U+0020 to U+007E)
  // once looked up: a control's texts are mostly these, and a hash lookup
  // per character cost more than recording its glyph. Emptied whenever
  // the glyph cache erases entries.
  mutable const GlyphEntry* ascii[0x7F - 0x20] = {};
};

struct FaceKey {
  std::uint64_t file;  // FaceFile::id
  int index;
  i64 height, width;
  bool embolden;
  bool operator==(const FaceKey&) const = default;
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::size_t h = std::hash<std::uint64_t>()(k.file);
    for (i64 v : {i64(k.index), k.height, k.width, i64(k.embolden)})
      h = h * 1000003u ^ std::hash<i64>()(v);
    return h;
  }
};

struct GlyphEntry {
  int left, top, width, height, pitch, advance;
  std::vector<std::uint8_t> bits;
  std::vector<GlyphRun> runs;
  int runsLeft = 0, runsRight = 0;  // the columns the runs lie within
};

// The set bits of a glyph image as runs, found once when it is cached, so
// that drawing a glyph fills a few short spans instead of testing every bit.
std::vector<GlyphRun> RunsOf(const std::vector<std::uint8_t>& bits, int width, int height, int pitch) {
  std::vector<GlyphRun> runs;
  auto set = [&](int row, int c) { return (bits[std::size_t(row) * pitch + (c >> 3)] & (0x80 >> (c & 7))) != 0; };
  for (int row = 0; row < height; ++row) {
    for (int c = 0; c < width;) {
      if (!set(row, c)) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < width && set(row, c)) ++c;
      runs.push_back(GlyphRun{row, start, c});
    }
  }
  return runs;
}

struct Caches {
  std::unordered_map<FaceKey, SizedFace, FaceKeyHash> faces;
  std::list<FaceKey> face_order;  // oldest first
  std::unordered_map<std::uint64_t, GlyphEntry> glyphs;  // (face id, code point)
  std::uint64_t next_id = 1;
  // Moves on whenever a sized face is dropped, so that a font's remembered
  // face (Font::sized) is trusted only while it still exists.
  std::uint64_t generation = 1;
  std::size_t face_opens = 0;
  std::size_t glyph_renders = 0;
};
Caches& caches() {
  static auto* c = new Caches;
  return *c;
}

void ForgetAsciiGlyphs(Caches& c) {
  for (auto& face : c.faces) std::fill(std::begin(face.second.ascii), std::end(face.second.ascii), nullptr);
}

void CloseFace(SizedFace& f) {
  if (f.face) FT_Done_Face(f.face);
  f.face = nullptr;
}

// Design units of the face's cell (ascent + descent) and its ascent.
void CellUnits(FT_Face face, i64* ascent, i64* cell) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  i64 a = 0, d = 0;
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    a = os2->usWinAscent;
    d = os2->usWinDescent;
  } else {
    a = face->ascender;
    d = -face->descender;
  }
  if (a + d <= 0) {
    a = face->units_per_EM * 4 / 5;
    d = face->units_per_EM - a;
  }
  *ascent = a;
  *cell = a + d;
}

// The advance the cell width is measured against: the monospace advance,
// or that of the digit zero in a proportional face.
i64 referenceAdvance(FT_Face face) {
  FT_Fixed adv = 0;
  FT_UInt g = FT_Get_Char_Index(face, '0');
  if (g != 0 && FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &adv) == 0 && adv > 0) return adv;
  return face->max_advance_width > 0 ? face->max_advance_width : face->units_per_EM / 2;
}

const SizedFace* FindSizedFace(const Font* font);

// A control makes and deletes a font for each text box of every paint,
// always the same few: the last fonts resolved are kept by what resolving
// reads of their LOGFONT, so that a new font equal to one of them takes its
// sized face without converting its name or looking it up.
struct RecentFont {
  LONG height = 0, width = 0;
  bool bold = false, italic = false;
  char16_t name[LF_FACESIZE] = {};
  const SizedFace* sized = nullptr;
  std::uint64_t generation = 0;  // 0: empty
};
struct RecentFonts {
  static constexpr int kCount = 8;
  RecentFont at[kCount];
  int next = 0;  // the one replaced next
};
RecentFonts& SharedRecentFonts() {
  static constinit RecentFonts r;  // nothing to allocate or construct at run time
  return r;
}

bool SameRequest(const RecentFont& r, const LOGFONTW& lf) {
  return r.height == lf.lfHeight && r.width == lf.lfWidth && r.bold == (lf.lfWeight >= FW_BOLD) &&
         r.italic == (lf.lfItalic != 0) && std::u16string_view(r.name) == std::u16string_view(lf.lfFaceName);
}

const SizedFace* SizedFaceOf(const Font* font) {
  Caches& c = caches();
  if (font->sizedGeneration == c.generation) return static_cast<const SizedFace*>(font->sized);
  RecentFonts& recent = SharedRecentFonts();
  const LOGFONTW& lf = font->lf;  // its name is terminated (CreateFontIndirectW)
  const SizedFace* sf = nullptr;
  bool found = false;
  for (const RecentFont& r : recent.at) {
    if (r.generation == c.generation && SameRequest(r, lf)) {
      sf = r.sized, found = true;
      break;
    }
  }
  if (!found) {
    sf = FindSizedFace(font);
    RecentFont& r = recent.at[recent.next];
    recent.next = (recent.next + 1) % RecentFonts::kCount;
    r.height = lf.lfHeight, r.width = lf.lfWidth;
    r.bold = lf.lfWeight >= FW_BOLD, r.italic = lf.lfItalic != 0;
    std::copy(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), r.name);
    r.sized = sf;
    r.generation = c.generation;
  }
  font->sized = sf;
  font->sizedGeneration = c.generation;
  return sf;
}

const SizedFace* FindSizedFace(const Font* font) {
  FT_Library lib = library();
  if (!lib) return nullptr;
  const LOGFONTW& lf = font->lf;
  const bool bold = lf.lfWeight >= FW_BOLD;
  if (font->face.empty()) {  // made lazily: most fonts are found among the recent ones
    std::u16string_view name(lf.lfFaceName);
    font->face = Utf16ToUtf8(name.data(), name.size());
  }
  const FaceFile& file = resolve(font->face, bold, lf.lfItalic != 0);
  if (file.file.empty()) return nullptr;
  i64 height = lf.lfHeight < 0 ? -i64(lf.lfHeight) : i64(lf.lfHeight);
  if (height == 0) height = kDefaultHeight;
  height = std::min(height, kMaxCell);
  const i64 width = std::min(lf.lfWidth < 0 ? -i64(lf.lfWidth) : i64(lf.lfWidth), kMaxCell);
  FaceKey key{file.id, file.index, height, width, bold && !file.bold};
  Caches& c = caches();
  auto it = c.faces.find(key);
  if (it != c.faces.end()) return &it->second;

  if (c.faces.size() >= kMaxFaces) {  // drop the oldest face and its glyphs
    auto old = c.faces.find(c.face_order.front());
    const std::uint64_t id = old->second.id;
    drainAll();  // pending drawing may refer to the glyphs that go
    for (auto g = c.glyphs.begin(); g != c.glyphs.end();)
      g = (g->first >> 32) == (id & 0xFFFFFFFFu) ? c.glyphs.erase(g) : std::next(g);
    CloseFace(old->second);
    c.faces.erase(old);
    c.face_order.pop_front();
    ForgetAsciiGlyphs(c);  // another face's id could share the erased ones' key
    ++c.generation;
  }
  SizedFace sf;
  ++c.face_opens;
  if (FT_New_Face(lib, file.file.c_str(), file.index, &sf.face) != 0) return nullptr;
  i64 ascentUnits = 0, cell = 0;
  CellUnits(sf.face, &ascentUnits, &cell);
  const i64 refAdvance = referenceAdvance(sf.face);
  const double upem = sf.face->units_per_EM > 0 ? sf.face->units_per_EM : 2048;
  const double scaleY = double(height) / double(cell);
  i64 advance = width;
  if (advance == 0) advance = std::max<i64>(1, std::llround(double(refAdvance) * scaleY));
  const double scaleX = double(advance) / double(refAdvance);
  const auto ppemX = FT_F26Dot6(std::max(1.0, std::round(upem * scaleX * 64.0)));
  const auto ppemY = FT_F26Dot6(std::max(1.0, std::round(upem * scaleY * 64.0)));
  if (FT_Set_Char_Size(sf.face, ppemX, ppemY, 72, 72) != 0) {
    CloseFace(sf);
    return nullptr;
  }
  sf.metrics.height = int(height);
  sf.metrics.advance = int(advance);
  sf.metrics.ascent = int(std::clamp<i64>(std::llround(double(ascentUnits) * scaleY), 0, height));
  sf.metrics.proportional = width == 0 && !FT_IS_FIXED_WIDTH(sf.face);
  if (key.embolden) sf.embolden = std::max<FT_Pos>(32, FT_Pos(std::round(double(ppemY) / 24.0)));
  sf.id = c.next_id++;
  c.face_order.push_back(key);
  return &c.faces.emplace(std::move(key), sf).first->second;
}

}  // namespace

FontMetrics fontMetrics(const Font* f) {
  if (const SizedFace* sf = SizedFaceOf(f)) return sf->metrics;
  // No face at all: keep the layout (cells of the requested size) so that
  // backgrounds and alignment stay right; only the glyphs are missing.
  FontMetrics m;
  const i64 h = f->lf.lfHeight < 0 ? -i64(f->lf.lfHeight) : i64(f->lf.lfHeight);
  m.height = int(std::clamp<i64>(h == 0 ? kDefaultHeight : h, 1, kMaxCell));
  const i64 w = f->lf.lfWidth < 0 ? -i64(f->lf.lfWidth) : i64(f->lf.lfWidth);
  m.advance = int(std::clamp<i64>(w == 0 ? (m.height + 1) / 2 : w, 1, kMaxCell));
  m.ascent = m.height * 4 / 5;
  return m;
}

namespace {
// What drawing reads of a cached glyph.
GlyphImage imageOf(const GlyphEntry& e, const SizedFace& sf, GlyphImage img) {
  img.left = e.left;
  img.top = e.top;
  img.width = e.width;
  img.height = e.height;
  img.pitch = e.pitch;
  img.bits = e.bits.data();
  img.runs = e.runs.data();
  img.runCount = e.runs.size();
  img.runsLeft = e.runsLeft;
  img.runsRight = e.runsRight;
  if (sf.metrics.proportional) img.advance = e.advance;
  return img;
}
}  // namespace

GlyphImage glyphImage(const Font* f, char32_t cp) {
  GlyphImage img;
  const SizedFace* sf = SizedFaceOf(f);
  img.advance = sf ? sf->metrics.advance : fontMetrics(f).advance;
  if (cp < 0x20 || cp == 0x7F) return img;  // control characters take a cell and show nothing
  if (!sf) return img;
  const bool ascii = cp < 0x7F;
  if (ascii && sf->ascii[cp - 0x20]) return imageOf(*sf->ascii[cp - 0x20], *sf, img);
  Caches& c = caches();
  const std::uint64_t key = ((sf->id & 0xFFFFFFFFu) << 32) | std::uint64_t(cp);
  auto it = c.glyphs.find(key);
  if (it == c.glyphs.end()) {
    if (c.glyphs.size() >= kMaxGlyphs) {
      drainAll();  // pending drawing may refer to the glyphs that go
      c.glyphs.clear();
      ForgetAsciiGlyphs(c);
    }
    GlyphEntry e{0, 0, 0, 0, 0, sf->metrics.advance, {}, {}};
    FT_Face face = sf->face;
    ++c.glyph_renders;
    const FT_UInt gid = FT_Get_Char_Index(face, FT_ULong(cp));
    if (FT_Load_Glyph(face, gid, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0) {
      FT_GlyphSlot slot = face->glyph;
      e.advance = int(std::clamp<FT_Pos>((slot->advance.x + 32) >> 6, 0, kMaxCell));
      if (sf->embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_EmboldenXY(&slot->outline, sf->embolden, 0);
      }
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0 &&
          slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        const FT_Bitmap& bm = slot->bitmap;
        e.left = slot->bitmap_left;
        e.top = slot->bitmap_top;
        e.width = int(bm.width);
        e.height = int(bm.rows);
        e.pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
        e.bits.resize(std::size_t(e.pitch) * std::size_t(e.height));
        for (int row = 0; row < e.height; ++row) {
          const unsigned char* src =
              bm.pitch < 0 ? bm.buffer + std::ptrdiff_t(e.height - 1 - row) * e.pitch
                           : bm.buffer + std::ptrdiff_t(row) * e.pitch;
          std::copy(src, src + e.pitch, e.bits.begin() + std::ptrdiff_t(row) * e.pitch);
        }
        e.runs = RunsOf(e.bits, e.width, e.height, e.pitch);
        if (!e.runs.empty()) {
          e.runsLeft = INT_MAX, e.runsRight = INT_MIN;
          for (const GlyphRun& run : e.runs) {
            e.runsLeft = std::min(e.runsLeft, int(run.x0));
            e.runsRight = std::max(e.runsRight, int(run.x1));
          }
        }
      }
    }
    it = c.glyphs.emplace(key, std::move(e)).first;
  }
  if (ascii) sf->ascii[cp - 0x20] = &it->second;  // entries keep their place until erased
  return imageOf(it->second, *sf, img);
}

}  // namespace kiv::gdi

// For tests, through the testing seam.
kiv::test_access::FontCacheStats kiv::test_access::GetFontCacheStats() {
  using namespace kiv::gdi;
  Lock lock(gdiMutex());
  const Caches& c = caches();
  return FontCacheStats{c.faces.size(), c.glyphs.size(), c.face_opens, c.glyph_renders};
}
