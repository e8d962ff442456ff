// The control API's routes: the controls, their properties and their bags.
#include "host/serve/server.h"

#include "container/props.h"
#include "container/text.h"
#include "container/values.h"
#include "platform/com/com.h"
#include "platform/com/typelib.h"
#include "platform/ui/dialog.h"

#include "host/serve/operator.h"
#include "host/serve/route_json.h"

namespace kivhost::serve {

using http::Request;
using http::Response;

namespace {

// A property value as JSON, typed: booleans, integers and doubles as such
// (non-finite doubles as their text), colours as "0x" and eight hex digits.
Json ValueJson(const VARIANT& v, bool is_color) {
  // Chooses by the variant's own type, not by the type the property declares. Types without a case
  // of their own come back as text from FormatValue.
  switch (v.vt) {
    // VARIANT_TRUE is -1, so the test is against zero and not against 1.
    case VT_BOOL: return v.boolVal != 0;
    // A null BSTR is a valid empty string. The length comes from SysStringLen because a BSTR may
    // hold NULs in its middle.
    case VT_BSTR: return ToUtf8(std::u16string_view(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0));
    case VT_R8:
      // JSON has no infinity or NaN, and the library would write them as null, hence the text
      // form.
      if (std::isfinite(v.dblVal)) return v.dblVal;
      return FormatValue(v, false);
    case VT_R4:
      if (std::isfinite(v.fltVal)) return double(v.fltVal);
      return FormatValue(v, false);
    case VT_I1: case VT_I2: case VT_I4: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
      if (is_color) return FormatValue(v, true);
      switch (v.vt) {
        case VT_I1: return int(v.cVal);
        case VT_I2: return int(v.iVal);
        case VT_UI1: return unsigned(v.bVal);
        case VT_UI2: return unsigned(v.uiVal);
        // Read through the unsigned member, so 0xFFFFFFFF is sent as 4294967295 and not as -1. The
        // default below covers VT_I4 and VT_INT.
        case VT_UI4: case VT_UINT: return std::uint32_t(v.ulVal);
        default: return std::int32_t(v.lVal);
      }
    default: return FormatValue(v, is_color);
  }
}

// Class, clsid and progid start as null and are filled in as far as the control's type information
// allows. A control without IProvideClassInfo is still listed, with its name and rectangle. It
// calls into COM, so it runs inside OnUi.
Json ControlJson(Control& c) {
  Json j{{"name", c.name}, {"class", nullptr}, {"clsid", nullptr}, {"progid", nullptr},
         {"rect", {c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}}};
  ComPtr<IProvideClassInfo> pci;
  ComPtr<ITypeInfo> cls;
  if (SUCCEEDED(c.holder.unknown()->QueryInterface(IID_IProvideClassInfo, pci.put_void())) &&
      SUCCEEDED(pci->GetClassInfo(cls.put())) && cls) {
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the name of the class itself instead of one of its members.
    if (SUCCEEDED(cls->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name)
      j["class"] = ToUtf8(std::u16string_view(name, SysStringLen(name)));
    SysFreeString(name);
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(cls->GetTypeAttr(&attr)) && attr) {
      // Copied out before ReleaseTypeAttr, after which attr may no longer be read.
      const CLSID clsid = attr->guid;
      cls->ReleaseTypeAttr(attr);
      j["clsid"] = ToUtf8(GuidToString(clsid));
      LPOLESTR progid = nullptr;
      if (SUCCEEDED(ProgIDFromCLSID(clsid, &progid)) && progid) j["progid"] = ToUtf8(progid);
      // Runs on failure too: a class without a ProgID leaves the pointer null, which CoTaskMemFree
      // accepts, as SysFreeString does above.
      CoTaskMemFree(progid);
    }
  }
  return j;
}

}  // namespace

void Server::AddControlRoutes() {
  Route(Method::Get, "/api/controls", [this](const Request&, Response& res) {
    Json list = Json::array();
    // The controls are touched only inside OnUi; the list built there is plain JSON and is sent
    // afterwards. When OnUi returns false the handler ends without adding to the response.
    if (!OnUi(res, [&] {
          for (auto& c : host_->controls()) {
            Json j = ControlJson(*c);
            j["command"] = CommandKindOf(*c);
            j["commandControl"] = IsCommandControl(*c);
            j["quality"] = quality_ ? QualityOf(*quality_, c->name) : Json::object();
            list.push_back(std::move(j));
          }
        }))
      return;
    Send(res, 200, list);
  });
  // The name pattern takes no slash, so the longer properties and bag paths do not match this
  // route.
  Route(Method::Get, R"(/api/controls/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    Json props = Json::object(), errors = Json::object();
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if (!(found = c != nullptr)) return;
          std::vector<PropertyInfo> list;
          if (FAILED(hr = c->holder.Properties(&list))) return;
          for (const PropertyInfo& p : list) {
            Variant v;
            // A property that cannot be read goes into errors with its HRESULT and the loop
            // carries on, so one failing getter does not cost the rest of the dump.
            const HRESULT g = GetProperty(c->holder.dispatch(), p.dispid, &v.v);
            if (FAILED(g))
              errors[ToUtf8(p.name)] = Hr(g);
            else
              props[ToUtf8(p.name)] = ValueJson(v.v, p.type.is_color);
          }
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (FAILED(hr)) return Error(res, 500, name + " dump failed", hr);
    Json j{{"name", name}, {"properties", props}};
    if (!errors.empty()) j["errors"] = errors;
    Send(res, 200, j);
  });
  Route(Method::Put, R"(/api/controls/([^/]+)/properties/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str(), prop = req.matches[2].str();
    Json body;
    if (!BodyObject(req, res, &body)) return;
    auto it = body.find("value");
    if (it == body.end() || !(it->is_string() || it->is_number() || it->is_boolean()))
      return Error(res, 400, "the body needs \"value\": a text (or a number or boolean)", E_INVALIDARG);
    // A string is taken out as it is, since dump would put quotes around it. Numbers and booleans
    // become their JSON text, so true is handed to Set as "true" and 1.50 as "1.5".
    const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if ((found = c != nullptr)) hr = host_->Set(*c, ToUtf16(prop), ToUtf16(value));
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    // Both codes say that the name leads to no such property, so they answer 404. Other failures
    // mean that the value was not accepted and answer 422.
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
      return Error(res, 404, name + " has no property \"" + prop + "\"", hr);
    if (FAILED(hr)) return Error(res, 422, name + "." + prop + " refused \"" + value + "\"", hr);
    res.status = 204;
  });
  // Many properties in one request: {"properties": {PROP: value, ...}},
  // written in the body's order in one hand-off to the user-interface
  // thread, each as the PUT above writes it; a refused value does not stop
  // the ones after it. 200 with each one's result in order.
  // Each property is journaled as the PUT's write is, one row each.
  Route(Method::Patch, R"(/api/controls/([^/]+)/properties)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    // Refusals that concern the whole request leave one journal row with no property named; the
    // rows for single properties are written further down.
    const auto refuse = [&](int status, const std::string& why, HRESULT hr) {
      Error(res, status, why, hr);
      Record(req, "write", name, "", "failed", why);
    };
    // ordered_json keeps the keys in the order sent, where the plain json type would sort them.
    // The false turns exceptions off, so bad syntax shows as is_discarded.
    const auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    // The order of the tests matters: body is const, and indexing a const object by a missing key
    // is undefined, so contains has to come first.
    if (body.is_discarded() || !body.is_object() || !body.contains("properties") || !body["properties"].is_object() ||
        body["properties"].empty())
      return refuse(400, "the body needs \"properties\": an object of PROP: value", E_INVALIDARG);
    struct Write {
      std::string prop, value;
      HRESULT hr = S_OK;
    };
    std::vector<Write> writes;
    // Every value is checked before the first write. For {"A": 1, "B": null} the answer is 400 and
    // A is not written either.
    for (const auto& [prop, v] : body["properties"].items()) {
      if (!(v.is_string() || v.is_number() || v.is_boolean()))
        return refuse(400, "the value of \"" + prop + "\" is not a text, number or boolean", E_INVALIDARG);
      writes.push_back(Write{prop, v.is_string() ? v.get<std::string>() : v.dump()});
    }
    bool found = false;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if (!(found = c != nullptr)) return;
          for (Write& w : writes) w.hr = host_->Set(*c, ToUtf16(w.prop), ToUtf16(w.value));
        }))
      return;
    if (!found) return refuse(404, "unknown control \"" + name + "\"", E_INVALIDARG);
    Json results = Json::array();
    // The request answers 200 even if each write failed, so a client has to read each status. An
    // entry starts as 204 and is changed only by a failure.
    for (const Write& w : writes) {
      Json r{{"property", w.prop}, {"status", 204}};
      if (w.hr == DISP_E_UNKNOWNNAME || w.hr == DISP_E_MEMBERNOTFOUND) {
        r["status"] = 404;
        r["error"] = name + " has no property \"" + w.prop + "\"";
      } else if (FAILED(w.hr)) {
        r["status"] = 422;
        r["error"] = name + "." + w.prop + " refused \"" + w.value + "\"";
      }
      if (FAILED(w.hr)) r["hresult"] = Hr(w.hr);
      // Shortens only the value in the journal row's choice: 300 bytes become the first 256 and
      // three dots. The control was given the full value.
      const std::string value = w.value.size() > 256 ? w.value.substr(0, 256) + "..." : w.value;
      // r["error"] exists whenever w.hr failed, because both codes tested above are failures
      // themselves. It is read here before r is moved into the results.
      Record(req, "write", name, w.prop + "=" + value, FAILED(w.hr) ? "failed" : "done",
             FAILED(w.hr) ? r["error"].get<std::string>() : std::string());
      results.push_back(std::move(r));
    }
    Send(res, 200, Json{{"results", results}});
  });
  Route(Method::Get, R"(/api/controls/([^/]+)/bag)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    std::string bag;
    bool found = false;
    HRESULT hr = S_OK;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if ((found = c != nullptr)) hr = host_->SaveBag(*c, &bag);
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    if (FAILED(hr)) return Error(res, 500, name + " save failed", hr);
    // The name goes into a quoted header value, so it is used only when it consists of these
    // characters. Under another name, such as one with a blank, the bag is sent without a
    // suggested file name.
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
        std::string::npos)
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".bag\"");
    res.set_content(bag, "text/plain; charset=utf-8");
  });
  Route(Method::Put, R"(/api/controls/([^/]+)/bag)", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    bool found = false;
    HRESULT hr = S_OK;
    std::string error;
    if (!OnUi(res, [&] {
          Control* c = host_->FindControl(name);
          if (!(found = c != nullptr)) return;
          hr = host_->LoadBag(*c, req.body, &error);
          // Printed inside the hand-off, so the line comes from the user-interface thread right
          // after the failed load.
          if (FAILED(hr)) host_->PrintLine(name + " reload failed " + Hr(hr));
        }))
      return;
    if (!found) return Error(res, 404, "unknown control \"" + name + "\"", E_INVALIDARG);
    // The text LoadBag supplied is preferred; the general one stands in when it left error empty.
    if (FAILED(hr)) return Error(res, 422, error.empty() ? name + " refused the bag" : error, hr);
    res.status = 204;
  }, kMaxBagBody);
}

}  // namespace kivhost::serve
