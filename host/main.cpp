// kivhost: the command line. Registers the module, runs host scripts,
// prints the registered type library, asks the module for a class object.
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/script/commands.h"
#include "host/script/host.h"
#include "core/identities.h"
#include "host/reference.h"
#include "host/access/users.h"
#include "host/serve/serve.h"
#include "container/text.h"
#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/com/scoped.h"
#include "platform/com/typelib.h"

namespace {

// Turns a command line into one command and its exit status. Main takes the options that stand
// before the command, settles the module path and the registry file, and passes the remaining
// words to one handler. The handler's return value travels back through Main and main unchanged
// and becomes the exit status. Results go to standard output and complaints to standard error. The
// registry file is process-wide state, so its path has to be set before the registry check, and
// the check has to pass before a handler that uses the registry runs.
constexpr const char* kVersion = "kivhost 1.0.0";
// The one library id behind both typelib and properties: TypeLib loads by it and also hands it to
// WritePropertyReference, so the two commands describe the same library.
constexpr GUID kLibId = kiv::LIBID_KIVCONTROLLib;

// The help is printed in three pieces: this text, the list from kivhost::ScriptCommandsHelp(),
// then kHelpAfterCommands. That is why this piece ends with the introduction to the script
// commands and a blank line. The raw literal ends at the first closing parenthesis directly
// followed by a double quote, so that pair cannot appear in the text. Nothing ties the text to the
// code: a changed option, default or exit status has to be changed here by hand too.
constexpr const char* kHelp = R"(usage: kivhost [--registry FILE] [--module FILE] COMMAND [ARGS]

  register                DllRegisterServer of the module; prints its HRESULT
  unregister              DllUnregisterServer of the module; prints its HRESULT
  run [SCRIPT | -] [--keep-going]
                          runs a host script; standard input when - or absent; a
                          failing line prints its result line and the script goes
                          on; exits 1 at the end if a line failed (0 with
                          --keep-going)
  check FILE              runs the screen file FILE without output or files written,
                          printing "line N: RESULT" for each failing line; exits 1 if
                          there was one (2 for a fault, as run)
  serve SCRIPT [--listen ADDR:PORT] [--broker HOST:PORT] [--topic-prefix P]
        [--stale-after MS] [--tls-cert FILE --tls-key FILE] [--fps N]
                          runs SCRIPT as run does, then serves the host window to
                          browsers until SIGINT or SIGTERM (see "Serve" below),
                          following an MQTT broker (see "Broker" below)
  serve [SCRIPT] --design FILE [--listen ADDR:PORT]
                          the same, as the screen designer that saves to FILE
                          (see "Design" below)
  serve ... [--users FILE] [--journal FILE] [--journal-days N] [--session-idle S]
        [--insecure]      with logins and roles, and the journal of every command
                          (see "Users" below)
  user add|passwd|remove|list [NAME] [--role viewer|operator|engineer] --users FILE
                          manages serve's users file: add (default role viewer)
                          and passwd read the password as one line of standard
                          input, never from the command line; the file holds
                          Argon2id hashes only and is written with mode 0600
  typelib                 prints the registered type library as IDL-like text, each
                          coclass with its ProgID on a comment line before it
  properties              prints the property reference of the registered module
                          (docs/properties.md) as Markdown
  classobject {CLSID}     asks the module's DllGetClassObject (of --module) for that
                          class's IClassFactory; prints the HRESULT
  --help (or -h), --version

  --registry FILE         the registry file; default KIV_REGISTRY, then
                          $XDG_DATA_HOME/kivcontrol/registry, then
                          ~/.local/share/kivcontrol/registry
  --module FILE           the module for register, unregister and classobject;
                          default KivControl.so beside kivhost
  Options come before COMMAND; --registry=FILE and --module=FILE work too.

Exit status: 0 when the command (every script line) ran; 1 when a script line
failed (run without --keep-going, check), when the module or
the registry cannot be used (a damaged registry is reported, not rewritten;
classobject does not read it), the module's call failed or memory ran out
("kivhost: out of memory"); 2 for a usage error or a fault of the script
("kivhost: line N: WHAT" on standard error). register and unregister run as
one registry transaction: all of it reaches the file, or none.

Script commands (one a line, read and carried out one at a time with its
output flushed; blank lines and lines whose first non-blank is # are ignored;
CRLF line ends are accepted; a line longer than 16 MiB is a fault; a word in
double quotes may hold blanks and \n \r \t \" \\ \uXXXX and is followed by a
blank or the end of the line):

)";

// Continues directly after the generated command list, hence the line break it opens with. It goes
// out through fputs and not printf, so a percent sign in it would need no doubling. The same rule
// about a parenthesis followed by a double quote holds here.
constexpr const char* kHelpAfterCommands = R"(
A refused design request prints "design VERB failed: WHY" and changes nothing;
an unknown NAME or a FILE that cannot be written is a fault.

Other result lines: "NAME dump failed", "NAME modified failed", "NAME pages
failed" and "NAME verb failed", each with its 0xXXXXXXXX.

Every result code is printed as 0xXXXXXXXX followed by its name and meaning
("0x80020006 DISP_E_UNKNOWNNAME: no property of that name"); a failed create
adds why, and for a class that is not (or no longer) registered "is the module
registered? run `kivhost register`"; a failed load or reload adds the file and
the entry (bag) or byte (stream) where it stopped. After a failed load the
name stays bound to the control, created with its initial values.

Events print "event NAME OnClick Source=SOURCE" ("event NAME DISPID N" for any
other event), then the command that the source's CommandSettings describe:
"command NAME none", "command NAME buttons" with "  button K ..." lines,
"command NAME numeric ...", "command NAME unknown N" ("command NAME failed
0xXXXXXXXX" when the settings cannot be read).

Saved configurations: a property bag (text, first line "KivControl property
bag", then Name=value with \\ \n \r \t escaped, and \uXXXX for a lone
surrogate; reading also takes a UTF-8 byte order mark, CRLF line ends, names
in any case, and the last of two entries of one name) or a stream (binary,
read to its end: bytes after it fail the load); load and reload tell them
apart; a reload that fails leaves every value of the control as it was. A
string longer than 1048576 UTF-16 units cannot be saved as a stream (save
failed 0x8007000D). Saved configurations and CSV files larger than 64 MiB are
refused (a fault).

Files: every file is written to a temporary file beside it and renamed over
it, so a failure (a full disk) leaves the previous file as it was; a symbolic
link is written through to the file it names. A file to write or read that is
not a regular file (a device, a FIFO, a socket, a folder) is refused with
"not a regular file" (a fault), and left as it is.

Serve: kivhost serve SCRIPT [--listen ADDR:PORT] runs SCRIPT as run does (a
fault exits 2 before serving), then serves the host window over HTTP until
SIGINT or SIGTERM, which end every response and exit 0. --listen defaults to
127.0.0.1:8270; port 0 takes a free port. Once listening it prints
"serving http://ADDR:PORT/ token TOKEN" (TOKEN: 128 random bits in hex, new
each start). An ADDR other than loopback is refused (exit 2) without both
--users and --tls-cert/--tls-key, unless --insecure (a closed test bench
only), which prints a "warning: ..." line first.
--fps N (1..240, default 60) is the most frames a second the browsers get;
changes in between are coalesced, the latest always arrives. A frame is the
window's changed rectangles, encoded once for every browser; a browser that
joins or falls behind takes the whole window (/screen.png).
Open the address in a browser: the screen shows live (at an integer scale,
or the largest that fits on a narrow viewport; ?scale=integer|fit chooses)
under a status bar (the title, the server's and the broker's state, the
clock) and a banner of the script's failed lines; values that are not good
are marked over their controls; taps and keys go to the controls, and a
tap's command is offered as its buttons (confirmed first as confirm says) or
a number pad that shows the value that will be sent. Choosing prints "command NAME button K tag "TAG"",
entering a number "command NAME numeric x=X result=R target "TAG"" (R is
the control's expression with x = X; an expression that does not parse or a
result that is not finite prints "command NAME numeric x=X failed "WHY"" and
publishes nothing). Requests (JSON bodies; errors {"error": WHY, "hresult":
"0x8...", "hresult_name": the code's name where it has one, "message": what
the code means}):
  GET  /                       the screen page (carries the token)
  GET  /screen.png             the window as PNG (the key frame); header X-Kiv-Frame: N
  GET  /frames/N               frame N as a delta: a 4-byte little-endian length,
                               that much JSON {frame, base, size: [w, h], rects:
                               [[x, y, w, h, bytes]]}, then each rectangle's PNG;
                               it applies only to frame base (header X-Kiv-Base);
                               404 when it is no longer kept or not made yet
  GET  /frames/after/M         the delta that applies to frame M, as above
  GET  /events                 text/event-stream: frame (N, once its delta can be
                               fetched), line (each output line; a new stream
                               starts with the last 100), command (a tap's offer
                               as JSON), quality (as /api/status's controls and
                               sources, at the start and on each change)
  GET  /api/controls           [{name, class, clsid, progid, rect, command,
                               commandControl, quality}] in creation order; quality
                               maps each bound PROP to {quality: good|stale|
                               offline, age_ms}
  GET  /api/status             {title, failed: [{line, text}], failed_count,
                               stale_after_ms, broker (--broker given), controls,
                               sources: [{name, connected, last_message_ms}]}
  GET  /api/controls/NAME      {name, properties: {PROP: value}}: the dump, typed
  PUT  /api/controls/NAME/properties/PROP   {"value": "..."} as set writes it:
                               204; 404 unknown control or property; 422 refused
  PATCH /api/controls/NAME/properties   {"properties": {PROP: value, ...}}: each
                               written in the body's order, in one hand-off: 200
                               {"results": [{property, status, error, hresult}]}
                               (204, 404 or 422 each); 404 unknown control; the
                               token and origin checked as for PUT
  GET  /api/controls/NAME/bag  the configuration as a property bag
  PUT  /api/controls/NAME/bag  loads a bag into NAME (reload): 204; 422 refused
  POST /api/pointer            {"x", "y", "button": left|right, "action": down|up}
                               in window pixels: 200 {"lines": [...]} (the lines
                               it printed); 422 outside the window
  POST /api/key                {"key": "Enter"|"a"|...} or {"text": "..."} to the
                               focused window: 200 {"focus", "lines"}
  POST /api/commands/NAME      {"button": K} or {"value": "21"}: carries out the
                               command NAME's tap offered: 200 {"lines"}; 409
                               nothing on offer; 422 no such button, not a
                               finite number, or the expression failed (why);
                               with "preview": true, 200 {"result"}: what would be
                               sent, nothing sent or printed
Every PUT and POST needs the header X-Kiv-Token: TOKEN and, when the browser
sends Origin, the server's own origin (else 403). Bodies up to 1 MiB (a bag
4 MiB: else 413), at most 64 header fields and 32 KiB of header (431, as they
arrive); a header must arrive within 10 s and a body within 60 s, and one
address holds at most 256 connections; on loopback the Host header must name
this machine (403). At most 128 event streams at once (503); a stream that
does not keep up (1 MiB queued) is dropped. A port already in use exits 1.
--tls-cert FILE --tls-key FILE (PEM, both or neither) serve HTTPS, TLS 1.2
and later only; a certificate or key that cannot be used exits 2.

Design: kivhost serve [SCRIPT] --design FILE serves SCRIPT's window (without
SCRIPT an empty 240 x 320 window) as the screen designer: the ambient flag
answers true whatever SCRIPT asks, the page selects, moves and sizes the
controls instead of tapping them, and FILE, which must be a regular file or
not exist yet, is the one file the designer writes (a screen file, see
"design save"; serve FILE --design FILE designs it again). Its requests,
beside the ones above (DELETE needs the token as PUT and POST do):
  GET  /api/design             {"window": [W, H], "selection", "undo": N, "redo": N,
                               "unsaved", "paste", "preview", "tagprefix",
                               "classes": [the five ProgIDs], "names", "sizes",
                               "first" (by ProgID), "pages" (titles by {CLSID})}
  POST /api/select             {"names": [NAME, ...]}: the selection, Selected 1
                               on them and 0 on the others: 204; 404 unknown
  PUT  /api/controls/NAME/rect {"rect": [l, t, r, b]}: moves and sizes NAME: 204;
                               422 outside the window, empty or inverted
  PUT  /api/rects              {"rects": {NAME: [l, t, r, b], ...}}: as one step
  POST /api/controls           {"progid", "name"?, "rect"?}: adds a control (by
                               default named after its class, at its class's
                               size in a free place) and selects it: 201
                               {"name", "rect"}; 409 the name is taken; 422 not
                               one of the five classes, a name not of 1..64
                               A-Z a-z 0-9 _ -
  DELETE /api/controls/NAME    removes NAME: 204; 409 while the property frame
                               edits it; POST /api/delete {"names"}: several
  PUT  /api/controls/NAME/name {"name"}: renames it: 204; 409 taken; 422 bad
  PUT  /api/controls/NAME/order
                               {"index": N} (0 the bottom) or {"move": "forward"|
                               "back"|"front"|"bottom"}: the stacking order: 204
  GET|PUT /api/controls/NAME/bindings
                               {"bindings": [{"property", "topic"}, ...]}: the
                               control's bind lines; 422 one bind refuses
  PUT  /api/tagprefix          {"prefix": P or null}: 204; 422 as tagprefix refuses
  PUT  /api/window             {"size": [W, H]}: 204; 422 beyond 1..4096 or
                               cutting a control off
  PUT  /api/preview            {"on": true|false}: made-up live values, never
                               saved: 204; 409 ending it while the frame edits
                               a control it wrote
  POST /api/copy, /api/paste, /api/duplicate
                               {"names"} copied; a paste (or a duplicate of
                               {"names"}) adds them under free names a grid step
                               further in: 201 {"names"}; 409 nothing copied
  POST /api/clipboard          {"action": "copy"|"cut"} 200 {"text"}, or {"action":
                               "paste", "text"}: the frame's focused edit box;
                               409 none has the focus
  POST /api/undo, /api/redo    undoes or redoes one action: 204; 409 none
  POST /api/save               writes FILE atomically: 204; 500 when it cannot
  POST /api/frame              {"names": [NAME, ...]}: opens the property frame on
                               them (as the properties verb for one): 201 and its
                               state; 409 one is open; 404 unknown
  GET  /api/frame              {"open", "caption", "tabs": [{caption, rect}],
                               "items" (of the shown page): [{id, kind, rect}],
                               "buttons": {ok, cancel, apply}, "active", "apply",
                               "size", "frame"}, rectangles in frame pixels
  GET  /frame.png              the frame as PNG; header X-Kiv-Frame: N; 404 none
  DELETE /api/frame            Cancel: 204
  POST /api/pointer, /api/key  with "target": "frame" go to the frame's window
                               (a key only while an item of it has the focus)
Each change is announced on /events as "event: controls"; the frame as "event:
frame" with {"target": "frame", "open", "frame": N}, and a page's prompt as
"event: prompt" with {"text"}.

Users: serve --users FILE (made by kivhost user; mode 0600, Argon2id hashes)
serves the login page to a browser without a session, and to every other
request without one 401. POST /api/login {"user", "password"} answers 204 with
the session cookie (kiv_session: 128 random bits; HttpOnly, SameSite=Strict,
Secure under TLS) and the session's token in X-Kiv-Token, which the screen
page then carries; 401 for a wrong user or password; after 3 failures for a
user or from an address, 429 with Retry-After for 1 s, doubling to 30 s. A
session ends after --session-idle seconds in which its person did nothing
(taps, keys, commands, writes and loading the page count; what the page
fetches by itself does not; default 900) or at POST /api/logout. The users
file is read again when it changes: a removed user, or one with a new
password, is logged out at the next request; a new role counts at once.
Roles: viewer sees the screen; operator also taps, keys and sends commands;
engineer also writes live values, loads bags, reads the journal and
designs; beyond the role 403 and nothing happens. A script's
"role ROLE PATTERN..." raises the role commands to matching tags need
(default operator; a viewer sends none). Without --users (loopback only) every client is the one
implicit engineer.
Journal: every command (time, user, address, control, choice, result: sent,
refused, not sent and why), login, logout, live write, bag upload, design
save and broker connection change is a row of the SQLite file --journal FILE
(default: the screen file's name with .journal; WAL). A command's row is on
the disk before the command is published; one that cannot be written
refuses the command (503, the reason) and the screen goes on; a row a crash
left pending is marked "not sent" at the next start. Rows older than
--journal-days N (default 365; 0 keeps them all) go at start and as it grows.
  GET  /api/journal            (engineer) ?kind=K&user=U&since=TIME&before=ID&limit=N
                               (default 100): rows newest first [{id, time,
                               kind, user, address, control, choice, result,
                               detail}]; the next page: before the last id;
                               Accept: text/csv gives CSV
  GET  /api/journal/recent     the caller's last 10 commands (the page's list)
  GET  /api/session            {"users", "user", "role"}

Broker: serve --broker HOST:PORT (or [IPv6]:PORT) connects to an MQTT 3.1.1
broker, keeps the connection (keep-alive 10 s) and makes it again after a
loss (0.25 s doubling to 8 s between attempts), renewing the subscriptions;
the screen keeps serving meanwhile. Every bind topic is subscribed (QoS 1)
and each message on it is written, in arrival order, to its NAME.PROP as
set writes it. A chosen button publishes 1 to P + tag, a numeric command
its result as text to P + target (QoS 1, not retained), where P is the
script's tagprefix, else --topic-prefix, else empty; while the broker is
away nothing is kept to be sent later. KIV_MQTT_USERNAME and
KIV_MQTT_PASSWORD give credentials (never printed; over plain TCP, so keep
the broker on loopback or a trusted network). Lines: mqtt connected
HOST:PORT; mqtt lost HOST:PORT: WHY; reconnecting; mqtt cannot connect to
HOST:PORT: WHY; retrying (once per reason); mqtt refused "TOPIC": WHY (N
refused) for a payload over 65536 bytes or not UTF-8 (nothing is written);
a bound write that fails prints its NAME.PROP set failed line; mqtt publish
to "TOPIC" failed: WHY; at the end mqtt received N applied N refused N
failed N published N.
  GET  /api/broker             {broker, connected, connects, subscribed, received,
                               applied, queued, refused, failed, published,
                               acknowledged}
)";

// Returns 2, the status for a usage error, so that a caller can write "return Usage(...)" and
// report and leave in one statement. The message often quotes what the user typed; it is passed as
// an argument to %s and not as the format, so a percent sign in it prints as it is.
int Usage(const std::string& what) {
  std::fprintf(stderr, "kivhost: %s\nsee kivhost --help\n", what.c_str());
  return 2;
}

// The module beside kivhost (the build tree), else where an installed tree
// keeps it, relative to kivhost's folder (bin/../lib/kivcontrol/).
std::string DefaultModulePath() {
  // readlink adds no terminating zero and returns the number of bytes it wrote. The string is
  // therefore built from the pointer and n, not from the buffer as a C string.
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // Without a usable link, for example when /proc is not mounted, the folder of kivhost is unknown
  // and the bare file name is all that can be offered.
  if (n <= 0) return "KivControl.so";
  std::string exe(buf.data(), std::size_t(n));
  // The folder is everything before the last slash: "/opt/kiv/bin/kivhost" gives "/opt/kiv/bin",
  // and the module is looked for at "/opt/kiv/bin/KivControl.so". A program directly in the root
  // gives an empty folder, which still joins to the correct "/KivControl.so".
  const std::size_t slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  const std::string beside = dir + "/KivControl.so";
#ifdef KIV_MODULE_FROM_BIN
  // This part is compiled only when the build defines KIV_MODULE_FROM_BIN, which must be a string
  // literal because it is joined to "/" by literal concatenation. Without it the path beside
  // kivhost is the only candidate.
  struct stat st;
  // The module beside kivhost wins whenever it exists, so a build tree uses its own module even if
  // an installed one can be found as well.
  if (::stat(beside.c_str(), &st) != 0) {
    // The registry records the path as given: a clean one, without "..".
    char* installed = ::realpath((dir + "/" KIV_MODULE_FROM_BIN).c_str(), nullptr);
    // realpath returns null when the path does not resolve, for example when nothing is installed
    // there. The function then falls through to the path beside kivhost.
    if (installed) {
      std::string path(installed);
      // Called with a null buffer, realpath allocates the result with malloc, so it is copied into
      // a std::string first and then released with free.
      std::free(installed);
      return path;
    }
  }
#endif
  // Also returned when no file is there. That is not reported here: ModuleExport checks the path
  // when a command really needs the module, and its message then names this path. Commands that do
  // not use the module are not disturbed.
  return beside;
}

// The flush puts the result line out before anything written to standard error afterwards.
// Register relies on this order when it prints the HRESULT first and the reason for a failure
// second.
void PrintHr(HRESULT hr) {
  std::printf("%s\n", DescribeHresult(hr).c_str());
  std::fflush(stdout);
}

// Loads the module and finds one of its exports; prints why not.
void* ModuleExport(const std::string& path, const char* name) {
  // Checked before loading because errno gives a plain reason, such as a missing file or a denied
  // permission. A file that passes can still fail to load, which is the separate case below.
  if (::access(path.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "kivhost: cannot read the module %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return nullptr;
  }
  // The handle is not kept or released. The function pointer returned to the caller points into
  // the module, so the module has to stay loaded for as long as that pointer may be called.
  HINSTANCE h = LoadLibraryPath(path);
  if (!h) {
    // The platform loads modules with dlopen, whose last error says why.
    const char* why = dlerror();
    // dlerror returns null when it has no error to report, and passing null to %s is undefined.
    // Both the colon and the reason are therefore replaced by empty strings in that case.
    std::fprintf(stderr, "kivhost: %s cannot be loaded as a module%s%s\n", path.c_str(),
                 why ? ": " : "", why ? why : "");
    return nullptr;
  }
  // The result is an untyped pointer that each caller casts to a function type. The export name
  // and the type in that cast must agree, since no compiler check connects them.
  void* f = GetProcAddressOf(h, name);
  // A library that loads but lacks the export is reported here and still returned as null. Callers
  // need one null test for all three failures and print nothing more themselves.
  if (!f) std::fprintf(stderr, "kivhost: %s is not a control module (it has no %s)\n", path.c_str(), name);
  return f;
}

}  // namespace

// The IDL-like text with each coclass's registered ProgID on a comment line
// before it, so a reader finds the name to create it by.
std::string WithProgIds(ITypeLib* lib, std::string idl) {
  // Works on a copy of the text and walks the types of the library, adding one line for each
  // coclass it can name. A type that cannot be read or has no registered ProgID is skipped, so the
  // worst outcome is a listing without that comment, not a failed command.
  for (UINT k = 0; k < lib->GetTypeInfoCount(); ++k) {
    TYPEKIND kind;
    ComPtr<ITypeInfo> info;
    // The kind is asked for first, so interfaces, enums and other types are passed over without
    // fetching their type info.
    if (FAILED(lib->GetTypeInfoType(k, &kind)) || kind != TKIND_COCLASS ||
        FAILED(lib->GetTypeInfo(k, info.put())))
      continue;
    // The attributes belong to the type info that handed them out and have to be given back to it,
    // which is why the guard is built with info and declared after it: it is destroyed first,
    // while info still holds its reference.
    ScopedTypeAttr attr(info.get());
    ScopedBstr name;
    // Starts as null and is filled by the last call of the condition below. When an earlier call
    // fails, nothing has been allocated and the continue has nothing to free. A new check that can
    // fail after ProgIDFromCLSID would have to free the string before continuing.
    LPOLESTR progid = nullptr;
    if (FAILED(info->GetTypeAttr(attr.put())) || !attr ||
        FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr)) ||
        FAILED(ProgIDFromCLSID(attr->guid, &progid)) || !progid)
      continue;
    // Has to equal the line FormatTypeLibAsIdl writes, including the four blanks of indentation
    // and the line break. The line break also keeps a class named Dial from matching the line of
    // one named DialLarge. If the formatter's layout changes, the search finds nothing and the
    // ProgID comments silently disappear.
    const std::string line = "    coclass " + kivhost::ToUtf8(name.view()) + "\n";
    const std::size_t at = idl.find(line);
    // Inserting at the start of the found line pushes the coclass line down, so the text reads "
    // // ProgID X" and then "    coclass Y". Later searches start from the beginning of the text
    // again, so the shifted positions do not matter.
    if (at != std::string::npos) idl.insert(at, "    // ProgID " + kivhost::ToUtf8(progid) + "\n");
    // ProgIDFromCLSID allocates the string with the COM task allocator and leaves freeing it to
    // the caller. It is freed whether or not the coclass line was found.
    CoTaskMemFree(progid);
  }
  return idl;
}

// Calls the module's export directly instead of going through CoCreateInstance, so the answer
// comes from the file given by --module and does not depend on what is registered. A malformed
// argument is a usage error with status 2; a refusal by the module gives status 1.
int ClassObject(const std::vector<std::string>& args, const std::string& module) {
  if (args.size() != 1) return Usage("classobject takes one {CLSID}");
  CLSID clsid{};
  // The argument is converted because GuidFromString takes UTF-16 text. A failure quotes the
  // argument as it was typed.
  if (!GuidFromString(kivhost::ToUtf16(args[0]), &clsid))
    return Usage("\"" + args[0] + "\" is not a {CLSID}");
  auto f = reinterpret_cast<PFN_DllGetClassObject>(ModuleExport(module, "DllGetClassObject"));
  // ModuleExport has already printed the reason, so only the status is left to return.
  if (!f) return 1;
  void* pv = nullptr;
  const HRESULT hr = f(clsid, IID_IClassFactory, &pv);
  PrintHr(hr);
  // Only the HRESULT is of interest. A successful call hands over a reference to the class
  // factory, which is given back at once.
  if (SUCCEEDED(hr) && pv) static_cast<IClassFactory*>(pv)->Release();
  return SUCCEEDED(hr) ? 0 : 1;
}

// register and unregister.
int Register(const std::string& command, const std::vector<std::string>& args,
             const std::string& module) {
  if (!args.empty()) return Usage(command + " takes no arguments");
  // Main passes only "register" or "unregister", so anything other than the first means the
  // second. The same word was used in the usage message above.
  const char* name = command == "register" ? "DllRegisterServer" : "DllUnregisterServer";
  // Both exports take no arguments and return an HRESULT, so one function type serves for either.
  // The module is loaded before the transaction is opened, so a module that cannot be used ends
  // the command without making another process wait for the registry.
  auto f = reinterpret_cast<PFN_DllRegisterServer>(ModuleExport(module, name));
  if (!f) return 1;
  // The whole call is one registry transaction: the type library and the
  // eleven classes reach the file together, and a registration running in
  // another process waits, so every one ends in one state or the other.
  // The module's own result (a class that failed) is committed as it is.
  RegistryTransaction transaction;
  // A transaction that could not begin ends the command before the module is called, so the
  // module's registry writes never run outside a transaction.
  if (transaction.status() != ERROR_SUCCESS) {
    std::fprintf(stderr, "kivhost: %s\n", RegistryLastError().c_str());
    return 1;
  }
  const HRESULT hr = f();
  // Copied before Commit, because Commit is itself a registry operation and the last error
  // afterwards may be about the commit and no longer about the module's call.
  const std::string why = RegistryLastError();
  // The commit comes before the result is printed. If it fails, the HRESULT is not shown at all,
  // so a success code on standard output means that the changes have also reached the registry
  // file.
  if (transaction.Commit() != ERROR_SUCCESS) {
    std::fprintf(stderr, "kivhost: %s\n", RegistryLastError().c_str());
    return 1;
  }
  PrintHr(hr);
  // The reason is added only for a failed call: a message left in the registry's last error while
  // the call succeeded is not shown.
  if (FAILED(hr) && !why.empty()) std::fprintf(stderr, "kivhost: %s\n", why.c_str());
  return SUCCEEDED(hr) ? 0 : 1;
}

// typelib and properties.
int TypeLib(const std::string& command, const std::vector<std::string>& args) {
  if (!args.empty()) return Usage(command + " takes no arguments");
  ComPtr<ITypeLib> lib;
  // Goes through the registry and not through --module, so it shows the library that is
  // registered. Loading it here also serves properties: both commands report an unregistered
  // library in the same way, with the hint to run register.
  const HRESULT hr = LoadRegTypeLib(kLibId, kiv::kTypeLibMajor, kiv::kTypeLibMinor, 0, lib.put());
  if (FAILED(hr)) {
    std::fprintf(stderr, "kivhost: the type library %s 1.0 cannot be loaded: %s%s\n",
                 kivhost::ToUtf8(GuidToString(kLibId)).c_str(), DescribeHresult(hr).c_str(),
                 hr == TYPE_E_LIBNOTREGISTERED ? "; is the module registered? run `kivhost register`" : "");
    return 1;
  }
  // WritePropertyReference is given the id and version, not lib, and writes straight to standard
  // output. A failure partway can therefore leave some of the text already printed, and the exit
  // status is what tells a script that it is incomplete.
  if (command == "properties") {
    const HRESULT r = kivhost::WritePropertyReference(kLibId, kiv::kTypeLibMajor, kiv::kTypeLibMinor, stdout);
    if (FAILED(r)) std::fprintf(stderr, "kivhost: properties: %s\n", DescribeHresult(r).c_str());
    return SUCCEEDED(r) ? 0 : 1;
  }
  // The text is built completely before any of it is printed: FormatTypeLibAsIdl produces the
  // listing and WithProgIds adds to that string.
  std::fputs(WithProgIds(lib.get(), FormatTypeLibAsIdl(lib.get())).c_str(), stdout);
  return 0;
}

// run [SCRIPT | -] [--keep-going], and check FILE.
int RunScript(const std::vector<std::string>& given, bool check) {
  // Collects what is left once the options are taken out. This lets --keep-going stand before or
  // after the script name, although the options of kivhost itself have to come before the command.
  std::vector<std::string> args;
  bool keep_going = false;
  for (const std::string& a : given) {
    // Accepted for run only. Given to check, it is not caught here and ends as an unknown option
    // below, so check cannot be made to report 0 by this flag.
    if (!check && a == "--keep-going") {
      keep_going = true;
      continue;
    }
    // serve's options given to run: say where they belong.
    for (const char* serve_only : {"--broker", "--listen", "--topic-prefix", "--design", "--stale-after", "--fps", "--tls-cert", "--tls-key",
                                      "--users", "--journal", "--journal-days", "--session-idle", "--insecure"})
      if (a == serve_only || a.starts_with(std::string(serve_only) + "="))
        return Usage(std::string(serve_only) + " belongs to serve: kivhost serve SCRIPT " + serve_only + " ...");
    // The list above matches a whole name, or a name followed by "=": "--fps=30" is explained as
    // belonging to serve, while "--fpsx" gets this far and is unknown. The length test lets a lone
    // "-" through, which stands for standard input.
    if (a.size() > 1 && a.starts_with("-")) return Usage("unknown " + std::string(check ? "check" : "run") + " option " + a);
    args.push_back(a);
  }
  if (check && args.size() != 1) return Usage("check takes one FILE");
  // Reached by check with exactly one argument, so it can only fail for run. No argument at all is
  // fine there and means standard input.
  if (args.size() > 1) return Usage("run takes one SCRIPT (or -)");
  std::FILE* in = stdin;
  // Standard input stays the source when no name is given or the name is "-". A named file is
  // opened in binary mode, so its bytes reach the script reader unchanged.
  if (!args.empty() && args[0] != "-") {
    in = std::fopen(args[0].c_str(), "rb");
    if (!in) {
      std::fprintf(stderr, "kivhost: cannot read %s: %s\n", args[0].c_str(), std::strerror(errno));
      // A script that cannot be opened counts as a fault of the script and gives 2, not 1, which
      // is kept for lines that ran and failed.
      return 2;
    }
  }
  int status = 0;
  {
    // The host lives in its own block so that its destructor runs before the script file is
    // closed. The status is declared outside the block because it has to outlive the host.
    kivhost::Host host(stdout);
    // Has to be set before Run, which reads and carries out the script as it goes; switching
    // afterwards would come too late for lines already executed.
    if (check) host.CheckOnly();
    status = host.Run(in);
    // Forgives failed lines and nothing else. With two failed lines Run gives 1 and the count is
    // 2, so the status becomes 0. A fault keeps its 2, and a 1 that no failed line accounts for
    // also stays.
    if (status == 1 && keep_going && host.failed_line_count() > 0) status = 0;
  }
  // Only a file opened here is closed; standard input belongs to the process.
  if (in != stdin) std::fclose(in);
  return status;
}

// Kept apart from main so that an exception for exhausted memory unwinds everything built here, an
// open registry transaction included, before main prints its message. Checks run from the cheapest
// to the most demanding: syntax, help and version, the command's name, then the registry.
static int Main(int argc, char** argv) {
  // The options come before COMMAND; COMMAND and its arguments are what the
  // parser leaves over (a prefix command), so an argument of a command that
  // looks like an option ("run -") stays the command's.
  CLI::App app("kivhost", "kivhost");
  app.set_help_flag();  // kivhost's own help text, below
  // Makes the parser stop at the first word it does not know and leave that word and the rest
  // alone. In "--module M run a --keep-going" it takes the first two words, and "run a
  // --keep-going" comes back from remaining().
  app.prefix_command();
  app.allow_extras();
  bool help = false, version = false;
  std::string registry, module;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  // The option pointers are kept because the strings alone cannot tell an option that was not
  // given from one given with an empty value. count() makes that difference below. The app owns
  // the options, so the pointers are valid as long as it lives.
  CLI::Option* registry_opt = app.add_option("--registry", registry);
  CLI::Option* module_opt = app.add_option("--module", module);
  // CLI11 reads "--module=" as the option with its value still to come.
  for (int i = 1; i < argc && argv[i][0] == '-'; ++i)
    for (const char* opt : {"--registry=", "--module="})
      if (std::strcmp(argv[i], opt) == 0) return Usage(std::string(opt, std::strlen(opt) - 1) + " needs a FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A value missing after the last option is the only parse error the
    // prefix command leaves: "--registry: 1 required TEXT missing".
    const std::string what = e.what();
    // Cuts the option's name out of the parser's message. If the message has no colon, find
    // returns npos, substr yields the whole text, neither comparison matches, and the message is
    // shown as it came.
    const std::string option = what.substr(0, what.find(':'));
    if (option == "--registry" || option == "--module") return Usage(option + " needs a FILE");
    return Usage(what);
  }
  // Answered before the command and the registry are looked at, so help and version work without a
  // command and with a damaged registry. Help wins when both are given.
  if (help) {
    std::fputs(kHelp, stdout);
    std::fputs(kivhost::ScriptCommandsHelp().c_str(), stdout);
    std::fputs(kHelpAfterCommands, stdout);
    return 0;
  }
  if (version) {
    std::puts(kVersion);
    return 0;
  }
  // Catches an explicit empty value, as in --registry "", which the parser accepts. Without this
  // test an empty module name would be mistaken for an absent one and quietly replaced by the
  // default.
  if (registry_opt->count() && registry.empty()) return Usage("--registry needs a FILE");
  if (module_opt->count() && module.empty()) return Usage("--module needs a FILE");
  const bool have_registry = registry_opt->count() > 0;
  std::vector<std::string> rest = app.remaining();
  // A leading word with a dash that the parser did not recognise is reported as an option, which
  // helps more than calling it an unknown command. A lone "-" is left to the command check further
  // down.
  if (!rest.empty() && rest[0].starts_with("-") && rest[0] != "-") return Usage("unknown option " + rest[0]);
  if (rest.empty()) return Usage("no command given");
  const std::string command = rest[0];
  std::vector<std::string> args(rest.begin() + 1, rest.end());
  // Any empty name left at this point means that --module was not given, since an explicit empty
  // one has already been refused.
  if (module.empty()) module = DefaultModulePath();
  // Has to come before the first registry call, so that the check below and the command itself
  // both work on the file that was named. Without --registry nothing is set and the registry
  // code's own default applies.
  if (have_registry) SetRegistryFilePath(registry);

  // The name is checked before any work, so a mistyped command gives a usage error even when the
  // registry is damaged. A new command has to be added here as well as to the dispatch below;
  // missing there, it would fall through to RunScript.
  const bool known = command == "register" || command == "unregister" || command == "run" ||
                     command == "serve" || command == "check" || command == "typelib" || command == "properties" ||
                     command == "classobject" || command == "user";
  if (!known) return Usage("unknown command " + command);

  // This command and user are dispatched ahead of the registry check, so a damaged registry does
  // not stop either of them.
  if (command == "classobject") return ClassObject(args, module);
  if (command == "user") return kivhost::access::RunUser(args);

  // Everything else reads or writes the registry. A damaged one is
  // reported, never worked around (nor rewritten).
  if (RegistryCheckFile() != ERROR_SUCCESS) {
    std::fprintf(stderr, "kivhost: %s\n", RegistryLastError().c_str());
    return 1;
  }

  if (command == "register" || command == "unregister") return Register(command, args, module);
  if (command == "typelib" || command == "properties") return TypeLib(command, args);
  if (command == "serve") return kivhost::RunServe(args);
  // By now the only names left are run and check, which share one function; the flag tells them
  // apart.
  return RunScript(args, command == "check");
}

int main(int argc, char** argv) {
  // A file size limit makes a write fail (EFBIG), which every write
  // reports, instead of killing the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory, every file written so far is whole: writes
    // are atomic and a registry transaction that did not commit wrote nothing.
    std::fflush(stdout);
    // A fixed text sent through fputs needs no string to be built, which matters when memory has
    // just run out. This is why Usage, which takes a std::string, is not used here.
    std::fputs("kivhost: out of memory\n", stderr);
    // Running out of memory is a failure of the command and not of its usage, hence 1 and not 2.
    return 1;
  }
}
