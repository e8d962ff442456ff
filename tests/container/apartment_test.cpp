// The apartment's thread rule: the thread that initialised it owns the
// module, the controls and their windows; a second thread is refused with
// RPC_E_WRONG_THREAD (windows: a null or failed result) before it touches
// anything, and what it posts runs on the owner, in order. Run under
// ThreadSanitizer by scripts/test.sh (build-tsan/), where it must be clean.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "container/holder.h"
#include "container/module.h"
#include "platform/com/com.h"
#include "platform/com/oleauto.h"
#include "platform/ui/ui.h"

using namespace kivcontainer;

namespace {

// Returns -1 when the value is not a double. The callers expect 0 and 1000, so a wrong type fails
// their comparison too.
double ValueOf(ControlHolder& c, const char16_t* name) {
  VARIANT v{};
  EXPECT_EQ(c.Get(name, &v), S_OK);
  return v.vt == VT_R8 ? v.dblVal : -1;
}

TEST(Apartment, SecondThreadRefusedAndItsPostsApplied) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated call on the owning thread succeeds with S_FALSE and still counts, so it needs the
  // matching CoUninitialize below; the first initialisation stays in force.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  std::string error;
  ASSERT_EQ(LoadModule(KIV_MODULE_FILE, &error), S_OK) << error;
  HWND top = CreateTopLevelWindow(240, 170);
  ControlHolder bar, trend;
  CLSID bar_class{}, trend_class{};
  ASSERT_EQ(ControlHolder::ClassOf(u"Zevro.BarGraph.1", &bar_class), S_OK);
  ASSERT_EQ(ControlHolder::ClassOf(u"Zevro.SimpleTrend.1", &trend_class), S_OK);
  for (auto [holder, clsid, left] : {std::tuple{&bar, bar_class, 0}, std::tuple{&trend, trend_class, 120}}) {
    ASSERT_EQ(holder->Create(clsid, ClientSite::Create().get()), S_OK);
    ASSERT_EQ(holder->InitNew(), S_OK);
    ASSERT_EQ(holder->Activate(top, RECT{left, 0, left + 120, 170}), S_OK);
  }
  // Both controls, side by side at x 0 to 120 and 120 to 240, have their first paint here.
  ASSERT_EQ(PaintPendingWindows(top), 2);

  // The other thread: everything it tries of the apartment's is refused,
  // while the owner paints; then it posts values.
  constexpr int kPosts = 1000;
  std::atomic<int> refused{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The worker only counts refusals; the total is compared once, after the join. Adding or
    // removing an expect call below means changing the 9 there.
    const auto expect = [&](bool ok) { refused += ok ? 1 : 0; };
    expect(CoInitialize(nullptr) == RPC_E_WRONG_THREAD);
    expect(CreateTopLevelWindow(120, 170) == nullptr);
    ControlHolder own;
    expect(own.Create(bar_class, ClientSite::Create().get()) == RPC_E_WRONG_THREAD);
    expect(bar.Set(u"Value1", u"42") == RPC_E_WRONG_THREAD);
    VARIANT v{};
    expect(trend.Get(u"Pen1Value", &v) == RPC_E_WRONG_THREAD);
    VARIANT arg{};
    arg.vt = VT_R8;
    arg.dblVal = 7;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &put, 1, 1};
    // This call goes straight to the control's dispatch interface, so the refusal does not depend
    // on the holder's Set or Get.
    expect(bar.dispatch()->Invoke(26, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr) ==
           RPC_E_WRONG_THREAD);
    expect(InvalidateRect(bar.hwnd(), nullptr, FALSE) == FALSE);
    expect(PaintPendingWindows(top) == 0);
    expect(RunPostedCalls() == 0);
    // Each call captures i by value because it runs later, on the owner. The bar gets the last
    // digit and the trend the whole number: i = 37 gives "7" and 37.
    for (int i = 1; i <= kPosts; ++i)
      PostToApartment([&bar, &trend, i] {
        bar.Set(u"Value1", std::u16string(u"") + char16_t(u'0' + i % 10));
        VARIANT value{};
        value.vt = VT_R8;
        value.dblVal = i;
        trend.Put(u"Pen1RefValue", &value);
      });
    // Posted last, so with calls run in order, done turns true only after all the values have been
    // applied.
    PostToApartment([&] { done = true; });
  });

  int applied = 0;
  // The turn limit lets a lost post end in a failed check rather than an endless loop.
  for (int turn = 0; !done && turn < 20000; ++turn) {
    WaitForPostedCalls(1);
    applied += int(RunPostedCalls());
    PaintPendingWindows(top);
  }
  worker.join();
  // Runs whatever is left if the loop stopped at its limit, while the controls and locals the
  // calls refer to still exist.
  applied += int(RunPostedCalls());
  EXPECT_TRUE(done);
  EXPECT_EQ(refused, 9);
  EXPECT_EQ(applied, kPosts + 1);
  // The last post wins: i = 1000 leaves 1000 % 10 = 0 in the bar and 1000 in the trend.
  EXPECT_EQ(ValueOf(bar, u"Value1"), kPosts % 10);
  EXPECT_EQ(ValueOf(trend, u"Pen1RefValue"), kPosts);
  bar.Release();
  trend.Release();
  DestroyWindow(top);
  CoUninitialize();
}

TEST(Apartment, FreedByTheLastUninitializeForAnotherThread) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  HRESULT other = S_OK;
  std::thread([&] { other = CoInitialize(nullptr); }).join();
  EXPECT_EQ(other, RPC_E_WRONG_THREAD);
  CoUninitialize();
  // With the owner's only initialisation undone, a new thread can take the apartment over. It must
  // destroy its window before its own CoUninitialize, and a failed window is reported through the
  // same result.
  std::thread([&] {
    other = CoInitialize(nullptr);
    HWND w = CreateTopLevelWindow(10, 10);
    if (!w) other = E_FAIL;
    DestroyWindow(w);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  EXPECT_STREQ(HresultName(RPC_E_WRONG_THREAD), "RPC_E_WRONG_THREAD");
}

TEST(Apartment, APostedCallThatThrowsLeavesTheRestQueuedInOrder) {
  std::string order;
  PostToApartment([&] { order += 'a'; });
  PostToApartment([] { throw std::runtime_error("refused"); });
  PostToApartment([&] { order += 'b'; });
  PostToApartment([&] { order += 'c'; });
  // The exception reaches the caller after 'a' has run. The throwing call is already off the
  // queue, so the next run counts 2 calls, not 3, and continues with 'b'.
  EXPECT_THROW(RunPostedCalls(), std::runtime_error);
  EXPECT_EQ(order, "a");
  EXPECT_EQ(RunPostedCalls(), 2u);
  EXPECT_EQ(order, "abc");
}

}  // namespace
