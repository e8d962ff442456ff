// The script's commands, one row each: the name, how many words it takes,
// its usage line, its handler and its part of `kivhost --help`.
#include "host/script/commands.h"

#include "host/script/host.h"

namespace kivhost {

namespace {
// Ties each script command name to its word limits, usage text, handler and help lines, in one
// static table. The lookup by name and the help text both read it through Host::Commands(), so a
// new row reaches both at once. The handlers are lambdas without captures, so they convert to
// plain function pointers; they pass the words on to a Host method, sometimes with flags that let
// rows share one, as create and load do. kAny, 1048576 words, stands for no practical upper limit:
// "frame open A B C" has 5 words, within 2 to kAny.
constexpr std::size_t kAny = std::size_t(1) << 20;
}  // namespace

// In the order --help lists them ("up" shares the line of "down").
const CommandRow Host::kCommandRows[] = {
    {"window", 3, 3, "window W H",
     [](Host& h, const Words& w) { h.CmdWindow(w); },
     R"(  window W H                   size of the host window (default 240 x 320; 1..4096),
                               before the first control
)"},
    {"ambient", 2, 2, "ambient true|false|bool:N|i4:N|none",
     [](Host& h, const Words& w) { h.CmdAmbient(w); },
     R"(  ambient VALUE                the ambient flag -10700: true, false, bool:N, i4:N, none
)"},
    {"create", 3, 7, "create NAME CLASS [L T R B]",
     [](Host& h, const Words& w) { h.CmdCreate(w, false); },
     R"(  create NAME CLASS [L T R B]  CLASS a ProgID or {CLSID}; default 0 0 100 50, each
                               coordinate within -100000..100000, R >= L, B >= T
                               (NAME: new, no dots, not "none")
)"},
    {"load", 4, 8, "load NAME CLASS FILE [L T R B]",
     [](Host& h, const Words& w) { h.CmdCreate(w, true); },
     R"(  load NAME CLASS FILE [L T R B]
                               as create, loading a saved configuration
)"},
    {"reload", 3, 3, "reload NAME FILE",
     [](Host& h, const Words& w) { h.CmdReload(w); },
     R"(  reload NAME FILE             loads FILE into the running control
)"},
    {"save", 3, 4, "save NAME FILE [bag|stream]",
     [](Host& h, const Words& w) { h.CmdSave(w); },
     R"(  save NAME FILE [bag|stream]  saves the configuration (default bag); the previous
                               file stays when the save fails
)"},
    {"set", 4, 4, "set NAME PROP VALUE",
     [](Host& h, const Words& w) { h.CmdSet(w); },
     R"(  set NAME PROP VALUE          VALUE converted to the declared type; TYPE:TEXT with
                               TYPE i1 i2 i4 r8 bool bstr passes that type; a 0x
                               integer may give the bit pattern of the field
                               (0xFFFF for a 16-bit field is -1); a colour may be
                               any 32-bit pattern, in decimal (signed or not) or hex
)"},
    {"get", 3, 3, "get NAME PROP",
     [](Host& h, const Words& w) { h.CmdGet(w); },
     R"(  get NAME PROP                NAME.PROP = VALUE (a type no property has prints as
                               empty, null, dispatch, unknown, nothing,
                               error 0xXXXXXXXX or vartype N)
)"},
    {"call", 3, 3, "call NAME METHOD",
     [](Host& h, const Words& w) { h.CmdCall(w); },
     R"(  call NAME METHOD             NAME.METHOD() = VALUE ("empty" when it returns none)
)"},
    {"dump", 2, 2, "dump NAME",
     [](Host& h, const Words& w) { h.CmdDump(w); },
     R"(  dump NAME                    every readable property, in DISPID order
)"},
    {"modified", 2, 2, "modified NAME",
     [](Host& h, const Words& w) { h.CmdModified(w); },
     R"(  modified NAME                NAME modified yes|no, then the flag is cleared
)"},
    {"redraws", 2, 2, "redraws NAME",
     [](Host& h, const Words& w) { h.CmdRedraws(w); },
     R"(  redraws NAME                 NAME redraws N since the last redraws NAME
)"},
    {"tap", 3, 3, "tap NAME left|right",
     [](Host& h, const Words& w) { h.CmdButton(w, true, true); },
     R"(  tap NAME left|right          button down and up at the centre of NAME
)"},
    {"down", 3, 3, "down NAME left|right",
     [](Host& h, const Words& w) { h.CmdButton(w, true, false); },
     R"(  down NAME left|right, up NAME left|right
)"},
    {"up", 3, 3, "up NAME left|right",
     [](Host& h, const Words& w) { h.CmdButton(w, false, true); },
     ""},
    {"focus", 2, 2, "focus NAME|none",
     [](Host& h, const Words& w) { h.CmdFocus(w); },
     R"(  focus NAME, focus none
)"},
    {"pages", 2, 2, "pages NAME",
     [](Host& h, const Words& w) { h.CmdPages(w); },
     R"(  pages NAME                   page {CLSID} for each page of NAME
)"},
    {"verb", 3, 3, "verb NAME properties",
     [](Host& h, const Words& w) { h.CmdVerb(w); },
     R"(  verb NAME properties         the property frame prints frame NAME {CLSID} ...
)"},
    {"frame", 2, kAny, "frame open|tab|apply|ok|cancel|draw ...",
     [](Host& h, const Words& w) { h.CmdFrame(w); },
     R"(  frame open NAME [NAME ...]   the frame on a selection: the pages common to all,
                               in the first control's order ("  no pages in common"
                               follows the frame line when there are none)
  frame tab N                  shows page N (1 = first) as a click on its tab
  frame apply                  applies every modified page in tab order: frame apply
                               ok, or frame apply failed N (page N is then shown)
  frame ok                     as frame apply; closes the frame when every page applied
  frame cancel                 closes the frame without applying
  frame draw FILE.png          renders the whole frame (caption, tabs, page, buttons)
)"},
    {"draw", 3, 4, "draw NAME FILE.png [LOG]",
     [](Host& h, const Words& w) { h.CmdDraw(w, true); },
     R"(  draw NAME FILE.png [LOG]     paints NAME now and writes its pixels (LOG: drawing log);
                               a control wholly outside the host window is a fault
)"},
    {"paint", 2, 3, "paint NAME [COUNT]",
     [](Host& h, const Words& w) { h.CmdDraw(w, false); },
     R"(  paint NAME [COUNT]           paints NAME COUNT times (1..1000000), writes nothing
)"},
    {"snapshot", 2, 3, "snapshot FILE.png [LOG]",
     [](Host& h, const Words& w) { h.CmdSnapshot(w); },
     R"(  snapshot FILE.png [LOG]      paints what asked for a redraw, writes the host window
)"},
    {"release", 2, 2, "release NAME",
     [](Host& h, const Words& w) { h.CmdRelease(w); },
     R"(  release NAME                 releases the host's references to NAME
)"},
    {"feed", 2, 3, "feed FILE.csv [PATTERN]",
     [](Host& h, const Words& w) { h.CmdFeed(w); },
     R"(  feed FILE.csv [PATTERN]      header NAME.PROP,...; each row a tick written as set
                               writes; a cell in double quotes may hold commas and ""
                               for a quote; blank rows are skipped; a row with more
                               cells than columns is a fault; PATTERN (one %d, %Nd or
                               %0Nd; %% for %) names a snapshot after each row,
                               numbered from 1, in a folder made when missing
)"},
    {"bind", 4, 4, "bind NAME PROP TOPIC",
     [](Host& h, const Words& w) { h.CmdBind(w); },
     R"(  bind NAME PROP TOPIC         with a broker (serve --broker), every message on TOPIC
                               is written to NAME.PROP as set writes it; TOPIC is
                               exact (no + or #), UTF-8, without NUL, 1..1024 bytes;
                               PROP must exist; without a broker nothing happens
)"},
    {"tagprefix", 2, 2, "tagprefix P",
     [](Host& h, const Words& w) { h.CmdTagPrefix(w); },
     R"(  tagprefix P                  commands publish to P + tag (default: serve's
                               --topic-prefix, else empty); P checked as TOPIC is
)"},
    {"title", 2, 2, "title TEXT",
     [](Host& h, const Words& w) { h.CmdTitle(w); },
     R"(  title TEXT                   the screen's name, shown by serve's page (default: the
                               script file's name)
)"},
    {"confirm", 2, kAny, "confirm all|none|PATTERN...",
     [](Host& h, const Words& w) { h.CmdConfirm(w); },
     R"(  confirm all|none|PATTERN...  which button commands serve's page confirms before
                               sending (PATTERN: * wildcards over tags; default all)
)"},
    {"source", 4, 10, "source NAME modbus HOST:PORT [unit N] [poll MS] [timeout MS]",
     [](Host& h, const Words& w) { h.CmdSource(w); },
     R"(  source NAME modbus HOST:PORT [unit N] [poll MS] [timeout MS]
                               a Modbus TCP server (with serve: polled every MS, 1000
                               by default; unit 1 ... 247 or 255, default 1; a
                               request not answered within the timeout, default
                               1000, marks its tags not good); without serve
                               nothing connects
)"},
    {"tag", 5, 11, "tag TAG SOURCE KIND ADDRESS [TYPE] [order ORDER] [scale A B]",
     [](Host& h, const Words& w) { h.CmdTag(w); },
     R"(  tag TAG SOURCE KIND ADDRESS [TYPE] [order ORDER] [scale A B]
                               names a register of a source: KIND coil, discrete,
                               input or holding; ADDRESS 0-based (0 ... 65535); TYPE
                               bool (the default for bits), int16 (the default for
                               registers), uint16, int32, uint32, float32, float64;
                               ORDER of the bytes by word: abcd (default), cdab,
                               badc, dcba; the value is raw x A + B. bind NAME PROP
                               TAG then follows it; a command whose tag is TAG writes
                               it (coils and holding registers; a value that does not
                               fit the type is refused)
)"},
    {"role", 3, kAny, "role ROLE PATTERN...",
     [](Host& h, const Words& w) { h.CmdRole(w); },
     R"(  role ROLE PATTERN...         serve --users: the role (viewer, operator, engineer)
                               that commands whose tags match a PATTERN (* for any
                               characters) need; where several match, the highest;
                               default operator, and never less: a viewer sends none
)"},
    {"configure", 2, 2, "configure NAME",
     [](Host& h, const Words& w) { h.CmdConfigure(w); },
     R"(  configure NAME               the lines up to a line "end" are NAME's configuration
                               as the entries of a property bag (Name=value, escaped
                               as in a bag file; leading blanks and blank lines are
                               not part of it), loaded into the running control as
                               reload loads a bag: "NAME configure failed 0xXXXXXXXX"
                               when the control refuses it; a line that is no entry,
                               an unknown escape or a missing "end" is a fault
)"},
    {"design", 1, kAny, nullptr,
     [](Host& h, const Words& w) { h.CmdDesign(w); },
     R"(  design select [NAME ...]     the screen designer: those controls become the
                               selection (Selected 1 on them, 0 on the others)
  design selection             design selection NAME ...
  design rect NAME L T R B     moves and sizes NAME's window (its extent follows);
                               inside the window, at least 1 x 1
  design add NAME PROGID L T R B
                               adds a control of the five classes (Zevro.Readout.1,
                               Zevro.BarGraph.1, Zevro.Indicator.1,
                               Zevro.SimpleTrend.1, Zevro.Command.1); NAME 1..64 of
                               A-Z a-z 0-9 _ -
  design delete NAME           removes NAME (undo brings it back at its place in
                               the stacking order)
  design undo                  undoes the last rect, add or delete not yet undone
  design redo                  does again what the last undo undid
  design window W H            the window's size (1..4096 each way), every control
                               inside it
  design preview on|off|tick   made-up values in every control's live values, a
                               step of their clock per tick; never saved, and off
                               makes each control it wrote again as saved
  design save FILE             writes the screen as a script, atomically: window,
                               tagprefix and role lines, then per control "create
                               NAME CLASS L T R B", its configure block, a set line
                               for each live property its configuration does not
                               keep, and its bind lines; Selected as it was before
                               the designer first selected; run or serve it again
)"},
    {"page", 2, kAny, "page open|type|choose|click|press|release|focus|apply|dirty|show|draw|close ...",
     [](Host& h, const Words& w) { h.CmdPage(w); },
     R"(  page open CLASS NAME [NAME ...]
                               CLASS a page class name (CKivReadoutTplPropPage, ...) or
                               a {CLSID}; creates the page, hands it the controls and
                               activates it in a frame window of its own;
                               "page open failed 0xXXXXXXXX" on failure; one page at a time
  page type ITEM TEXT          empties edit ITEM and types TEXT (a line break is Enter)
  page choose ITEM INDEX       clicks combo ITEM open and clicks entry INDEX
  page click ITEM              button, check box or swatch: press and release over it
  page press ITEM, page release ITEM
  page focus ITEM              moves the focus (kill-focus notice to the old item)
  page apply                   page apply ok, or page apply failed with "  prompt ..."
                               lines and "  focus ITEM" ("none" without a focused item)
  page dirty                   page dirty yes|no
  page show                    item ID KIND visible|hidden, then text "...", choice N
                               entries [...], check 0|1 or face 0xXXXXXXXX
  page draw FILE.png [LOG]     the page's dialog as PNG (LOG: drawing log)
  page close                   deactivates and releases the page
                               An ITEM that does not exist or is of the wrong kind,
                               an INDEX outside the entries and a page command without
                               an open page are faults.
)"},
};

// The span takes its length from the array, which in turn is sized by its initialiser, so adding
// or removing a row needs no count changed elsewhere. Nothing is copied: the span points into
// static storage, and rows reached through it stay valid for the whole run. Row order matters to
// readers of this span, because the help is joined in the same order and a lookup stops at the
// first match.
std::span<const CommandRow> Host::Commands() { return kCommandRows; }

// Looks up the first word of a command by name alone and does not look at how many words follow;
// min_words and max_words are left to whoever uses the row. Those limits are a first filter, not
// the full rule: "create A CLS 0 0" has 5 words and fits 3 to 7, yet CmdCreate accepts exactly 3
// or 7 and faults with the usage text itself. The usage of the row found can be null, as it is for
// design, so test it before building a string from it. The pointer refers to the static table and
// must not be freed.
const CommandRow* FindCommand(std::string_view name) {
  // A linear scan is enough for a few dozen rows, and the first match wins: if two rows had the
  // same name, the later one could never be run, though its help would still be printed. The
  // comparison covers the whole name and is case-sensitive, so "page" does not find "pages" and
  // "Window" finds nothing. Subcommands are not looked up here: "frame tab 2" is found as "frame",
  // and its handler gets the remaining words. Because name is compared as a view, it need not end
  // in a NUL, but the name in a row must not be null.
  for (const CommandRow& row : Host::Commands())
    if (name == row.name) return &row;
  // Null is the normal answer for an unknown word, so check it before using the row. An empty name
  // ends here too, since no row has an empty one. So does "end", which is not a command:
  // Host::ConfigureLine recognises it inside a configure block, and such lines must go there
  // before any lookup by name.
  return nullptr;
}

// Builds the text by plain concatenation, adding no separators, indentation or wrapping of its
// own. The layout therefore lives in the literals of the table: the raw strings begin with their
// two-space indent right after the opening parenthesis and end with a line break before the
// closing one. A help text without that last line break would run into the first line of the next
// row.
std::string ScriptCommandsHelp() {
  // Starts empty, so the result carries no heading and a caller that wants one has to print it
  // first. The string is built anew on each call and belongs to the caller, unlike the row pointer
  // from FindCommand.
  std::string text;
  // A row documented on another row's line must have "" here and not null, because appending a
  // null char pointer to a std::string is undefined. "up" does this: the row of "down" adds the
  // line naming both, then "up" adds nothing. Only help is read, so the null usage of design does
  // no harm here. The word limits and the usage line are not derived from this text, so a change
  // to a command's syntax has to be made in each of these fields by hand.
  for (const CommandRow& row : Host::Commands()) text += row.help;
  // The text already ends with a line break, that of the last row, so it can be printed as it is;
  // adding another would leave a blank line after the list.
  return text;
}

}  // namespace kivhost
