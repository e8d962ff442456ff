// BSTR edge cases and the VariantChangeType table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/com.h"
#include "platform/com/oleauto.h"

namespace {

// Checks the string and VARIANT routines of the Automation layer: allocation and length of BSTRs,
// conversion between types, and ownership when values are copied or cleared. Small helpers build
// source VARIANTs, VariantChangeType converts them, and the tests compare type tag, payload and
// result code. A table covers integer and boolean targets, while text, real and in-place
// conversions have tests of their own. A reference-counting object on the stack shows whether
// interface pointers are taken and released in balance. Whatever holds a BSTR or interface must be
// cleared by its one owner.
TEST(Bstr, NullAndEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR e = SysAllocString(u"");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SysStringLen(e), 0u);
  EXPECT_EQ(e[0], 0);
  SysFreeString(e);
}

TEST(Bstr, LengthPrefixAndEmbeddedNul) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The length is given explicitly, so the NUL in the middle is data and does not end the string.
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  std::uint32_t prefix;
  // The four bytes in front of the characters hold the length in bytes: 3 units of 2 bytes make 6,
  // with the terminator left out. memcpy reads them without an aliasing or alignment problem.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // byte count
  EXPECT_EQ(b[2], u'b');
  EXPECT_EQ(b[3], 0);
  SysFreeString(b);
}

TEST(Bstr, NullSourceGivesZeroedBuffer) {
  BSTR b = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  // Runs to k == 4 on purpose: four requested units plus the terminator, five in all, must be
  // zero.
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(b[k], 0);
  SysFreeString(b);
}

TEST(Bstr, HugeLengthFailsWithoutOverflow) {
  // The prefix holds a 32-bit byte count. 0x80000000 units would need 2^32 bytes, which wraps to 0
  // in 32 bits, so an unchecked multiplication would allocate a tiny block and report success.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(Bstr, ReAllocFromItself) {
  BSTR b = SysAllocString(u"hello world");
  // The source points into the string being replaced, six units in, past "hello ". The new copy
  // must be made before the old block is freed, or the text would be read from released memory.
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_EQ(std::u16string(b), u"world");
  EXPECT_EQ(SysStringLen(b), 5u);
  // A null source is a success that leaves a null BSTR, so nothing remains to free. A null target,
  // below, is a failure.
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT R8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
// The returned VARIANT owns a new BSTR, which the caller must clear or convert away. A null
// argument gives VT_BSTR with a null pointer, which the table uses as a case apart from empty
// text.
VARIANT Str(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}
VARIANT Bool(VARIANT_BOOL b) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = b;
  return x;
}

// Takes over the argument: v is a shallow copy that shares the caller's BSTR, and it is cleared
// here, so the caller must not clear it again. A null result string reads as empty text, since
// SysStringLen gives 0 for null.
std::u16string AsText(VARIANT v, USHORT flags = 0) {
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &v, flags, VT_BSTR), S_OK);
  std::u16string s(out.bstrVal ? out.bstrVal : u"", SysStringLen(out.bstrVal));
  VariantClear(&out);
  VariantClear(&v);
  return s;
}

struct Case {
  const char* label;
  // A function instead of a stored VARIANT, so that each case builds its source when it runs and
  // the loop can clear it. The lambdas capture nothing and therefore convert to this plain pointer
  // type.
  VARIANT (*make)();
  VARTYPE to;
  HRESULT hr;
  // Wide enough for the UI4 result 4294967295, which a LONG could not hold. For an expected
  // failure it is not compared.
  LONGLONG expect;  // integer targets, BOOL
};

TEST(VariantChangeType, Table) {
  // Reals round half to even: 2.5 gives 2 and 3.5 gives 4. The range is judged after rounding, so
  // -2147483648.5 fits I4 while 2147483647.5 becomes 2147483648 and overflows. Text in hexadecimal
  // is taken as a 32-bit pattern: 0x80000005 is 2147483653 - 4294967296 = -2147483643 in I4, but a
  // 33-bit value overflows. Text that is no number is a type mismatch, and a number out of range
  // is an overflow.
  const Case cases[] = {
      {"I4 1 -> I2", [] { return I4(1); }, VT_I2, S_OK, 1},
      {"I4 32767 -> I2", [] { return I4(32767); }, VT_I2, S_OK, 32767},
      {"I4 32768 -> I2", [] { return I4(32768); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"I4 -32769 -> I2", [] { return I4(-32769); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"I4 -1 -> UI4", [] { return I4(-1); }, VT_UI4, DISP_E_OVERFLOW, 0},
      {"I4 128 -> I1", [] { return I4(128); }, VT_I1, DISP_E_OVERFLOW, 0},
      {"I4 -128 -> I1", [] { return I4(-128); }, VT_I1, S_OK, -128},
      {"R8 2.5 -> I4", [] { return R8(2.5); }, VT_I4, S_OK, 2},
      {"R8 3.5 -> I4", [] { return R8(3.5); }, VT_I4, S_OK, 4},
      {"R8 -2.5 -> I4", [] { return R8(-2.5); }, VT_I4, S_OK, -2},
      {"R8 -3.5 -> I4", [] { return R8(-3.5); }, VT_I4, S_OK, -4},
      {"R8 2.4999 -> I4", [] { return R8(2.4999); }, VT_I4, S_OK, 2},
      {"R8 0.5 -> I2", [] { return R8(0.5); }, VT_I2, S_OK, 0},
      {"R8 1.5 -> I2", [] { return R8(1.5); }, VT_I2, S_OK, 2},
      {"R8 2147483647.4 -> I4", [] { return R8(2147483647.4); }, VT_I4, S_OK, 2147483647},
      {"R8 2147483647.5 -> I4", [] { return R8(2147483647.5); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 -2147483648.5 -> I4", [] { return R8(-2147483648.5); }, VT_I4, S_OK, -2147483647 - 1},
      {"R8 nan -> I4", [] { return R8(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 inf -> I2", [] { return R8(INFINITY); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"R8 1e300 -> I4", [] { return R8(1e300); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 -0.4 -> UI4", [] { return R8(-0.4); }, VT_UI4, S_OK, 0},
      {"BOOL true -> I4", [] { return Bool(VARIANT_TRUE); }, VT_I4, S_OK, -1},
      {"BOOL false -> I2", [] { return Bool(VARIANT_FALSE); }, VT_I2, S_OK, 0},
      {"BOOL true -> UI4", [] { return Bool(VARIANT_TRUE); }, VT_UI4, DISP_E_OVERFLOW, 0},
      {"I4 5 -> BOOL", [] { return I4(5); }, VT_BOOL, S_OK, -1},
      {"I4 0 -> BOOL", [] { return I4(0); }, VT_BOOL, S_OK, 0},
      {"R8 0.1 -> BOOL", [] { return R8(0.1); }, VT_BOOL, S_OK, -1},
      {"text 42 -> I4", [] { return Str(u"42"); }, VT_I4, S_OK, 42},
      {"text '  -17 ' -> I2", [] { return Str(u"  -17 \t"); }, VT_I2, S_OK, -17},
      {"text +8 -> I4", [] { return Str(u"+8"); }, VT_I4, S_OK, 8},
      {"text 2.5 -> I4", [] { return Str(u"2.5"); }, VT_I4, S_OK, 2},
      {"text 1e3 -> I4", [] { return Str(u"1e3"); }, VT_I4, S_OK, 1000},
      {"text 0x1F -> I4", [] { return Str(u"0x1F"); }, VT_I4, S_OK, 31},
      {"text &H1F -> I4", [] { return Str(u"&H1F"); }, VT_I4, S_OK, 31},
      {"text &O17 -> I4", [] { return Str(u"&O17"); }, VT_I4, S_OK, 15},
      {"text 0xFFFFFFFF -> I4", [] { return Str(u"0xFFFFFFFF"); }, VT_I4, S_OK, -1},
      {"text 0x80000005 -> I4", [] { return Str(u"0x80000005"); }, VT_I4, S_OK, -2147483643},
      {"text 0xFFFFFFFF -> UI4", [] { return Str(u"0xFFFFFFFF"); }, VT_UI4, S_OK, 0xFFFFFFFFll},
      {"text 0x100000000 -> I4", [] { return Str(u"0x100000000"); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"text 40000 -> I2", [] { return Str(u"40000"); }, VT_I2, DISP_E_OVERFLOW, 0},
      {"text 99999999999999999999999 -> I4", [] { return Str(u"99999999999999999999999"); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"text abc -> I4", [] { return Str(u"abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text '' -> I4", [] { return Str(u""); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text '12abc' -> I4", [] { return Str(u"12abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text '1 2' -> I4", [] { return Str(u"1 2"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text '-' -> I4", [] { return Str(u"-"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text 'e5' -> I4", [] { return Str(u"e5"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text '0x' -> I4", [] { return Str(u"0x"); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text nan -> I4", [] { return Str(u"nan"); }, VT_I4, DISP_E_OVERFLOW, 0},
      {"null BSTR -> I4", [] { return Str(nullptr); }, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text True -> BOOL", [] { return Str(u"True"); }, VT_BOOL, S_OK, -1},
      {"text false -> BOOL", [] { return Str(u" false "); }, VT_BOOL, S_OK, 0},
      {"text #TRUE# -> BOOL", [] { return Str(u"#TRUE#"); }, VT_BOOL, S_OK, -1},
      {"text -1 -> BOOL", [] { return Str(u"-1"); }, VT_BOOL, S_OK, -1},
      {"text 0 -> BOOL", [] { return Str(u"0"); }, VT_BOOL, S_OK, 0},
      {"text 2 -> BOOL", [] { return Str(u"2"); }, VT_BOOL, S_OK, -1},
      {"text yes -> BOOL", [] { return Str(u"yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, 0},
      {"EMPTY -> I4", [] { VARIANT v; VariantInit(&v); return v; }, VT_I4, S_OK, 0},
      {"EMPTY -> BOOL", [] { VARIANT v; VariantInit(&v); return v; }, VT_BOOL, S_OK, 0},
      {"I4 -> DISPATCH", [] { return I4(1); }, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0},
      {"text -> UNKNOWN", [] { return Str(u"1"); }, VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT src = c.make();
    VARIANT dst;
    // Starts as VT_EMPTY, so that the failure branch can tell whether the conversion touched the
    // destination.
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.label;
    // Both conditions are needed: a conversion that succeeds where failure was expected has no
    // meaningful expected value, so it goes to the other branch.
    if (SUCCEEDED(hr) && c.hr == S_OK) {
      EXPECT_EQ(dst.vt, c.to) << c.label;
      LONGLONG got = 0;
      switch (c.to) {
        // The cast keeps -128 negative even where the member's character type is unsigned.
        case VT_I1: got = static_cast<signed char>(dst.cVal); break;
        case VT_I2: got = dst.iVal; break;
        case VT_I4: got = dst.lVal; break;
        // Read through the unsigned member, so that 0xFFFFFFFF widens to 4294967295 and not to -1.
        case VT_UI4: got = dst.ulVal; break;
        // True is stored as -1, all bits set, which is why the table expects -1 here and an
        // overflow for BOOL true to UI4.
        case VT_BOOL: got = dst.boolVal; break;
        default: break;
      }
      EXPECT_EQ(got, c.expect) << c.label;
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY) << c.label << ": destination untouched on failure";
    }
    VariantClear(&dst);
    VariantClear(&src);
  }
}

TEST(VariantChangeType, ToText) {
  EXPECT_EQ(AsText(I4(-42)), u"-42");
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would not give an int.
  EXPECT_EQ(AsText(I4(-2147483647 - 1)), u"-2147483648");
  EXPECT_EQ(AsText(R8(0.1)), u"0.1");
  EXPECT_EQ(AsText(R8(42.5)), u"42.5");
  // Reals print with at most 15 significant digits: a third ends in 3, and two thirds rounds its
  // last digit up to 7.
  EXPECT_EQ(AsText(R8(1.0 / 3)), u"0.333333333333333");
  EXPECT_EQ(AsText(R8(2.0 / 3)), u"0.666666666666667");
  EXPECT_EQ(AsText(R8(1e20)), u"1E+20");
  EXPECT_EQ(AsText(R8(123456789012345.0)), u"123456789012345");
  // 10^15 needs 16 digits and so switches to exponent form, while the 15-digit value above stays
  // plain. For small values the switch lies between 0.0001 and 0.00001.
  EXPECT_EQ(AsText(R8(1e15)), u"1E+15");
  EXPECT_EQ(AsText(R8(0.0001)), u"0.0001");
  EXPECT_EQ(AsText(R8(0.00001)), u"1E-05");
  // The sign of negative zero is dropped.
  EXPECT_EQ(AsText(R8(-0.0)), u"0");
  EXPECT_EQ(AsText(R8(100)), u"100");
  // A boolean reads as its number unless the caller asks for the words.
  EXPECT_EQ(AsText(Bool(VARIANT_TRUE)), u"-1");
  EXPECT_EQ(AsText(Bool(VARIANT_FALSE)), u"0");
  EXPECT_EQ(AsText(Bool(VARIANT_TRUE), VARIANT_ALPHABOOL), u"True");
  EXPECT_EQ(AsText(Bool(VARIANT_FALSE), VARIANT_ALPHABOOL), u"False");
  VARIANT empty;
  VariantInit(&empty);
  EXPECT_EQ(AsText(empty), u"");
}

TEST(VariantChangeType, TextToReal) {
  const struct {
    const char16_t* text;
    double value;
  } cases[] = {{u"3.25", 3.25}, {u" -1.5e2 ", -150}, {u".5", 0.5}, {u"5.", 5}, {u"1e-400", 0}, {u"0x10", 16}};
  for (const auto& c : cases) {
    VARIANT v = Str(c.text);
    // Source and destination are the same VARIANT. Success replaces the string with a plain
    // double, so the loop has nothing to clear.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, c.value);
  }
  // Beyond a double's range: an overflow, as for an integer's text, not
  // infinity; the largest double as Automation prints it reads back.
  VARIANT largest = Str(u"-1.79769313486232E+308");
  ASSERT_EQ(VariantChangeType(&largest, &largest, 0, VT_R8), S_OK);
  // The 15-digit text is slightly larger in magnitude than the largest double,
  // 1.7976931348623157E+308, because printing rounded it up. It is therefore brought back to the
  // limit, while one more in the last digit, ...233, overflows below.
  EXPECT_EQ(largest.dblVal, -std::numeric_limits<double>::max());
  for (const char16_t* text : {u"1e400", u"-1e400", u"1.8e308", u"1.79769313486233e308"}) {
    VARIANT big = Str(text);
    EXPECT_EQ(VariantChangeType(&big, &big, 0, VT_R8), DISP_E_OVERFLOW) << Utf16ToUtf8(text);
    // The failed conversion leaves the string in place, still owned by this VARIANT, so it must be
    // cleared.
    EXPECT_EQ(big.vt, VT_BSTR);
    VariantClear(&big);
  }
  VARIANT f = R8(1e300);
  VARIANT out;
  VariantInit(&out);
  // A valid double can still be too large for the target: a float ends near 3.4E+38.
  EXPECT_EQ(VariantChangeType(&out, &f, 0, VT_R4), DISP_E_OVERFLOW);
}

TEST(VariantChangeType, InPlace) {
  VARIANT v = Str(u"  123 ");
  // The number must be read out before the string is released, because the result overwrites the
  // VARIANT that holds it.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"123");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);  // BSTR -> BSTR in place
  EXPECT_EQ(std::u16string(v.bstrVal), u"123");
  VARIANT bad = Str(u"nope");
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad.vt, VT_BSTR);  // a failed in-place conversion leaves the value
  EXPECT_EQ(std::u16string(bad.bstrVal), u"nope");
  VariantClear(&bad);
  VariantClear(&v);
}

TEST(VariantChangeType, HugeStringDoesNotHang) {
  // Two million digits make any step that rescans or recopies the whole text per character visibly
  // slow. The test sets no time limit of its own, and asserts only the result codes.
  std::u16string digits(2'000'000, u'9');
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(digits.data(), static_cast<UINT>(digits.size()));
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_OVERFLOW);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_R8), DISP_E_OVERFLOW);
  std::u16string blanks(2'000'000, u' ');
  // Releases the digits first, since the assignment below would otherwise lose the only pointer to
  // them.
  VariantClear(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(blanks.data(), static_cast<UINT>(blanks.size()));
  // Blanks alone contain no number, so after trimming this is a mismatch like empty text, not
  // zero.
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&v);
}

// A tiny object for the interface conversions and reference counts.
struct Counted : IDispatch {
  // The object starts with one reference, which stands for the test's own hold on it.
  ULONG refs = 1;
  LONG value = 7;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      // The pointer handed out carries its own reference, which the receiver must release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at zero: the object lives on the stack, and the test reads the count after the
  // last VARIANT is cleared.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Answers a property get of the default member and refuses other requests. The conversion from
  // an object to I4 below gets its 7 from here.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
  }
};

TEST(Variant, CopyAndClearCountReferences) {
  Counted obj;
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_DISPATCH;
  a.pdispVal = &obj;
  // Storing a raw pointer in a VARIANT does not count it, so the reference that VariantClear later
  // releases is added by hand: the count is now 2.
  obj.AddRef();
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  VariantClear(&b);
  EXPECT_EQ(obj.refs, 2u);
  // DISPATCH -> UNKNOWN keeps one reference per VARIANT.
  ASSERT_EQ(VariantChangeType(&a, &a, 0, VT_UNKNOWN), S_OK);
  // The conversion takes a reference on the new interface and gives up the one on the old, so the
  // count ends at 2 again. A lost release would leave 3.
  EXPECT_EQ(obj.refs, 2u);
  ASSERT_EQ(VariantChangeType(&a, &a, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  // DISPATCH -> I4 reads the value property.
  VARIANT n;
  VariantInit(&n);
  ASSERT_EQ(VariantChangeType(&n, &a, 0, VT_I4), S_OK);
  EXPECT_EQ(n.lVal, 7);
  // The flag forbids reading the default property, so the object has no number to offer.
  EXPECT_EQ(VariantChangeType(&n, &a, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&a);
  // Back to the test's own reference: the VARIANTs have given back all they took.
  EXPECT_EQ(obj.refs, 1u);
}

TEST(Variant, CopyDeepCopiesStrings) {
  VARIANT a = Str(u"text");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Different addresses mean two separate strings, so both VARIANTs are cleared below without a
  // double free.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"text");
  // Copying onto itself must not release the string before reading it.
  ASSERT_EQ(VariantCopy(&a, &a), S_OK);
  EXPECT_EQ(std::u16string(a.bstrVal), u"text");
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(Variant, ByRefSource) {
  LONG value = 99;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4 | VT_BYREF;
  // The VARIANT borrows the address of the local, which must outlive the conversion. It owns
  // nothing, so only the output is cleared.
  r.byref = &value;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &r, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"99");
  VariantClear(&out);
}

}  // namespace
