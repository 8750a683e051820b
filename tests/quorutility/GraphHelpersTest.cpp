// The companion library's graph helpers and grabber callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/testing/MediaTesting.h"
#include "quorutility/QuorDS.h"
#include "quorutility/SampleGrabberCB.h"

namespace {

using namespace quor::media::testing;

// Filters are created by class or display name, joined into chains and torn down in real filter
// graphs, with the media classes registered once before the first test runs. Results are checked
// from the graph's side, by looking filters up by name and following pins to their peers, and not
// just by return code. The grabber tests need no graph: they hand byte buffers straight to
// BufferCB and count the messages posted to a fake window. There the order is SetSize, then
// ShotOne, then a frame.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    quor::media::RegisterMediaClasses();
    RegisterPassThroughEffectFilters();
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The part in braces selects the category and the part after the backslash the codec within it;
// the failing names below spoil one or the other.
constexpr const char* kMp42 = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42";

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. A failed creation therefore gives back an empty pointer.
ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> g;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                             reinterpret_cast<void**>(g.GetAddressOf())), S_OK);
  return g;
}

TEST(AddFilterByCLSID, AddsUnderTheName_DuplicateNameIsNonZero_UnknownClassAddsNothing) {
  auto g = NewGraph();
  ComPtr<IBaseFilter> a, b;
  EXPECT_EQ(QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorOverlay, "Quor Overlay", a.GetAddressOf()), 0);
  ASSERT_TRUE(a);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(g->FindFilterByName("Quor Overlay", found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), a.Get());
  // The duplicate name is reported with a success code that is not zero: the second filter is
  // still created and handed out, so a caller testing for 0 alone would take this for a failure.
  EXPECT_EQ(QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorOverlay, "Quor Overlay", b.GetAddressOf()), VFW_S_DUPLICATE_NAME);
  EXPECT_TRUE(b);
  const CLSID unknown = MakeGuid("{00000000-1111-2222-3333-444444444444}");
  // Starting from a non-null dummy shows that the helper itself clears the output on failure; a
  // null start would prove nothing.
  IBaseFilter* out = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_EQ(QuorDS::AddFilterByCLSID(g.Get(), unknown, "X", &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QuorDS::AddFilterByCLSID(nullptr, CLSID_QuorOverlay, "X", &out), E_POINTER);
}

TEST(AddFilterByDisplayName, Mp42CompressorAddedUnderItsName_UnknownNamesFail) {
  auto g = NewGraph();
  ComPtr<IBaseFilter> comp;
  ASSERT_GE(QuorDS::AddFilterByDisplayName(g.Get(), kMp42, comp.GetAddressOf()), 0);
  ASSERT_TRUE(comp);
  FILTER_INFO info{};
  comp->QueryFilterInfo(&info);
  EXPECT_STREQ(info.achName, "Microsoft MPEG-4 Video Codec V2");
  // QueryFilterInfo adds a reference to the graph it reports, which the caller has to release.
  if (info.pGraph) info.pGraph->Release();
  // Names that name nothing: a codec that is not there, another category, garbage.
  for (const char* name : {"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\xvid", "@device:cm:{00000000-0000-0000-0000-000000000000}\\mp42",
                           "mp42", ""}) {
    SCOPED_TRACE(name);
    IBaseFilter* f = reinterpret_cast<IBaseFilter*>(1);
    // Failure codes are negative as HRESULTs, so this accepts any failure without fixing which
    // one.
    EXPECT_LT(QuorDS::AddFilterByDisplayName(g.Get(), name, &f), 0);
    EXPECT_EQ(f, nullptr);
  }
}

TEST(ConnectFilters, FreeOutputToFreeInput_NothingFreeFails) {
  auto g = NewGraph();
  ComPtr<IBaseFilter> a, b, c;
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorOverlay, "Quor Overlay", a.GetAddressOf());
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorReversal, "Quor Reversal", b.GetAddressOf());
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorReversal, "Third", c.GetAddressOf());
  EXPECT_EQ(QuorDS::ConnectFilters(g.Get(), a.Get(), b.Get()), 0);
  ComPtr<IPin> out, peer;
  ASSERT_EQ(a->FindPin("Out", out.GetAddressOf()), S_OK);
  ASSERT_EQ(out->ConnectedTo(peer.GetAddressOf()), S_OK);
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  EXPECT_EQ(info.pFilter, b.Get());
  // The filter in PIN_INFO comes with its own reference, released here once the comparison is
  // done.
  info.pFilter->Release();
  EXPECT_EQ(QuorDS::ConnectFilters(g.Get(), a.Get(), c.Get()), VFW_E_CANNOT_CONNECT);  // a's output is taken
  EXPECT_EQ(QuorDS::ConnectFilters(g.Get(), c.Get(), b.Get()), VFW_E_CANNOT_CONNECT);  // b's input is taken
}

TEST(NukeDownstream, RemovesEverythingBelowAndKeepsTheFilter) {
  auto g = NewGraph();
  ComPtr<IBaseFilter> a, b, c;
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorOverlay, "A", a.GetAddressOf());
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorReversal, "B", b.GetAddressOf());
  QuorDS::AddFilterByCLSID(g.Get(), CLSID_QuorReversal, "C", c.GetAddressOf());
  ASSERT_EQ(QuorDS::ConnectFilters(g.Get(), a.Get(), b.Get()), 0);
  ASSERT_EQ(QuorDS::ConnectFilters(g.Get(), b.Get(), c.Get()), 0);
  // The chain is A to B to C, so removing only A's direct neighbour would leave C behind and fail
  // the lookups below.
  EXPECT_EQ(QuorDS::NukeDownstream(g.Get(), a.Get()), S_OK);
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(g->FindFilterByName("A", f.GetAddressOf()), S_OK);
  EXPECT_EQ(g->FindFilterByName("B", f.GetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(g->FindFilterByName("C", f.GetAddressOf()), VFW_E_NOT_FOUND);
  ComPtr<IPin> out, peer;
  a->FindPin("Out", out.GetAddressOf());
  EXPECT_EQ(out->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  // The removed filters are whole again: they can be connected in a new graph.
  auto g2 = NewGraph();
  // The ComPtrs b and c kept both filters alive after the first graph dropped them. Connecting
  // them again works only if the old link between B and C was undone too.
  ASSERT_EQ(g2->AddFilter(b.Get(), "B"), S_OK);
  ASSERT_EQ(g2->AddFilter(c.Get(), "C"), S_OK);
  EXPECT_EQ(QuorDS::ConnectFilters(g2.Get(), b.Get(), c.Get()), 0);
}

// The callback of the program: one frame per ShotOne, rows repacked without
// the 4-byte row padding, nothing read beyond a frame of the wrong size.
class GrabberCallback : public ::testing::Test {
 protected:
  // A frame of w × h RGB24 pixels with padded rows whose bytes encode (row, column).
  static std::vector<BYTE> Frame(int w, int h, BYTE salt) {
    // Rounds the row up to a multiple of 4 bytes: width 6 gives 18, and (18 + 3) & ~3 is 20.
    // Widths 4 and 8 give 12 and 24, which need no padding.
    const int stride = (w * 3 + 3) & ~3;
    // Padding keeps the value 0xEE, which no pixel byte in these tests reaches, so padding copied
    // by mistake shows up.
    std::vector<BYTE> f(std::size_t(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) f[std::size_t(y) * stride + x] = BYTE(y * 31 + x + salt);
    return f;
  }
  // Declared before the callback, so the fake window system exists first and is destroyed last.
  FakeWindowSystem windows;
  CSampleGrabberCB cb;
};

TEST_F(GrabberCallback, ShotOne_NextFrameCopiedCompactAndPostedOnce_ThenUnchanged) {
  cb.SetSize(TestWindow(5), 6, 3);  // 18 bytes a row, 20 with padding
  ASSERT_NE(cb.m_pBuffer, nullptr);
  EXPECT_EQ(cb.m_nWidth, 6);
  EXPECT_EQ(cb.m_nHeight, 3);
  auto f1 = Frame(6, 3, 0);
  cb.BufferCB(0, f1.data(), LONG(f1.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 0) << "no frame is taken without ShotOne";
  cb.ShotOne();
  cb.BufferCB(0, f1.data(), LONG(f1.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 1);
  // Row 1 starts at byte 20 of the frame but at byte 18 of the buffer, and its first value is 31.
  // A plain block copy would put padding there.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 18; ++x) ASSERT_EQ(cb.m_pBuffer[y * 18 + x], BYTE(y * 31 + x)) << y << "," << x;
  auto f2 = Frame(6, 3, 100);
  // The earlier frame used up the request, so this one must neither post nor touch the buffer.
  cb.BufferCB(0, f2.data(), LONG(f2.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 1);
  EXPECT_EQ(cb.m_pBuffer[0], 0) << "the buffer stays until the next ShotOne";
  cb.ShotOne();
  cb.BufferCB(0, f2.data(), LONG(f2.size()));
  EXPECT_EQ(cb.m_pBuffer[0], 100);
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 2);
}

TEST_F(GrabberCallback, FrameOfAnotherSize_NotTakenAndShotStaysPending) {
  cb.SetSize(TestWindow(5), 6, 3);
  cb.ShotOne();
  // The set size expects 3 rows of 20, or 60 bytes. This frame has 36 and the next 72, covering
  // both too short and too long.
  auto small = Frame(4, 3, 0);
  cb.BufferCB(0, small.data(), LONG(small.size()));
  auto big = Frame(8, 3, 0);
  cb.BufferCB(0, big.data(), LONG(big.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 0);
  // No second ShotOne is made: the first is still waiting after two refusals. The salt 7 proves
  // that this frame is the one stored.
  auto right = Frame(6, 3, 7);
  cb.BufferCB(0, right.data(), LONG(right.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 1);
  EXPECT_EQ(cb.m_pBuffer[0], 7);
}

// Without SetSize there is no buffer, so even a requested frame has to be dropped before any copy.
TEST_F(GrabberCallback, NoSizeYet_NothingTaken) {
  cb.ShotOne();
  auto f = Frame(6, 3, 0);
  cb.BufferCB(0, f.data(), LONG(f.size()));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 0);
  EXPECT_EQ(cb.m_pBuffer, nullptr);
  // A member object: reference counting never deletes it.
  EXPECT_GT(cb.AddRef(), 0u);
  EXPECT_GT(cb.Release(), 0u);
}

}  // namespace
