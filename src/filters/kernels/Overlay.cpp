// Overlay kernels: plan building (once per change) and the per-frame span loops.
#include "filters/kernels/Overlay.h"

#include <algorithm>
#include <cstring>

namespace quor::kernels {
namespace {

// round(x / 255) for 0 <= x <= 65025 + 127, in 16-bit arithmetic so the loop
// vectorises eight lanes wide.
inline std::uint16_t Div255(std::uint16_t x) {
  // At the top of the range t is 65280 and t + (t >> 8) is 65535, the last value that fits 16
  // bits; a larger x would wrap.
  const std::uint16_t t = static_cast<std::uint16_t>(x + 128);
  return static_cast<std::uint16_t>((t + (t >> 8)) >> 8);
}

// A plain loop the compiler vectorises, built twice: for the baseline and,
// where the CPU has it, for AVX2 (twice as wide). The plan picks one.
inline __attribute__((always_inline)) void BlendBytesBody(std::uint8_t* __restrict d,
                                                          const std::uint16_t* __restrict pm,
                                                          const std::uint8_t* __restrict inv, int n) {
  // pm is colour x opacity and inv is 255 - opacity, so the sum stays within 65025. Colour 200 at
  // opacity 128 over 100: 25600 + 100 x 127 = 38300, which gives 150.
  for (int i = 0; i < n; ++i) {
    const auto x = static_cast<std::uint16_t>(pm[i] + static_cast<std::uint16_t>(d[i] * inv[i]));
    d[i] = static_cast<std::uint8_t>(Div255(x));
  }
}

void BlendBytesScalar(std::uint8_t* d, const std::uint16_t* pm, const std::uint8_t* inv, int n) {
  BlendBytesBody(d, pm, inv, n);
}

#if defined(__x86_64__) || defined(__i386__)
// The body is inlined here and so compiled with AVX2 instructions; it may only be called after the
// CPU check in ChooseBlendBytes.
__attribute__((target("avx2"))) void BlendBytesAvx2(std::uint8_t* d, const std::uint16_t* pm,
                                                    const std::uint8_t* inv, int n) {
  BlendBytesBody(d, pm, inv, n);
}
#endif

using BlendBytesFn = void (*)(std::uint8_t*, const std::uint16_t*, const std::uint8_t*, int);

// Asked once per plan: a plan keeps its function, so a changed level shows only in plans built
// later.
BlendBytesFn ChooseBlendBytes() {
#if defined(__x86_64__) || defined(__i386__)
  if (pixels::BestCpuLevel() >= pixels::CpuLevel::kAvx2) return &BlendBytesAvx2;
#endif
  return &BlendBytesScalar;
}

// One row of the picture at frame size, premultiplied: colour x opacity
// (0 … 65025) for blue, green, red, and the opacity 0 … 255.
struct PremultipliedRow {
  std::vector<std::uint16_t> b, g, r;
  std::vector<std::uint8_t> a;
  explicit PremultipliedRow(int width) : b(width), g(width), r(width), a(width) {}
};

// In a keyed picture the fourth byte is ignored: pure magenta (255, 0, 255) is transparent and any
// other colour fully opaque.
inline std::uint8_t OpacityOf(const std::uint8_t* p, bool keyed) {
  if (!keyed) return p[3];
  return (p[0] == 255 && p[1] == 0 && p[2] == 255) ? 0 : 255;
}

// Produces the picture's rows at the frame size, top row first.
class PictureSampler {
 public:
  // At equal size nothing is prepared and Row reads the caller's pixels directly, so they must
  // stay valid as long as the sampler is used.
  PictureSampler(const FramePictureSource& pic, bool keyed, int width, int height)
      : m_pic(pic), m_keyed(keyed), m_width(width) {
    m_sameSize = pic.width == width && pic.height == height;
    if (m_sameSize) return;
    // Premultiplied source, top row first, 4 values per pixel (b, g, r, a x 255).
    const std::size_t n = static_cast<std::size_t>(pic.width) * pic.height;
    m_source.resize(n * 4);
    // Colours are multiplied by opacity before scaling, so a transparent pixel adds zero to its
    // neighbours. Scaling first would bleed the magenta key into the edges.
    for (int sy = 0; sy < pic.height; ++sy) {
      const std::uint8_t* p = SourceRow(sy);
      std::uint16_t* q = &m_source[static_cast<std::size_t>(sy) * pic.width * 4];
      for (int x = 0; x < pic.width; ++x, p += 4, q += 4) {
        const unsigned a = OpacityOf(p, keyed);
        q[0] = static_cast<std::uint16_t>(p[0] * a);
        q[1] = static_cast<std::uint16_t>(p[1] * a);
        q[2] = static_cast<std::uint16_t>(p[2] * a);
        // Opacity is stored x 255 to share the colours' range, which lets one loop interpolate all
        // four values.
        q[3] = static_cast<std::uint16_t>(255 * a);
      }
    }
    MakeAxis(pic.width, width, m_x0, m_x1, m_fx);
    MakeAxis(pic.height, height, m_y0, m_y1, m_fy);
  }

  void Row(int y, PremultipliedRow& out) const {
    if (m_sameSize) {
      const std::uint8_t* p = SourceRow(y);
      for (int x = 0; x < m_width; ++x, p += 4) {
        const unsigned a = OpacityOf(p, m_keyed);
        out.b[x] = static_cast<std::uint16_t>(p[0] * a);
        out.g[x] = static_cast<std::uint16_t>(p[1] * a);
        out.r[x] = static_cast<std::uint16_t>(p[2] * a);
        out.a[x] = static_cast<std::uint8_t>(a);
      }
      return;
    }
    const std::size_t rowLen = static_cast<std::size_t>(m_pic.width) * 4;
    const std::uint16_t* r0 = &m_source[m_y0[y] * rowLen];
    const std::uint16_t* r1 = &m_source[m_y1[y] * rowLen];
    const std::uint64_t fy = m_fy[y];
    for (int x = 0; x < m_width; ++x) {
      const std::uint64_t fx = m_fx[x];
      const std::size_t i0 = m_x0[x] * 4, i1 = m_x1[x] * 4;
      std::uint64_t v[4];
      for (int c = 0; c < 4; ++c) {
        const std::uint64_t top = r0[i0 + c] * (256 - fx) + r0[i1 + c] * fx;
        const std::uint64_t bottom = r1[i0 + c] * (256 - fx) + r1[i1 + c] * fx;
        // The weights of the four source values add up to 256 x 256, hence the shift by 16; 32768
        // is half of that and rounds to nearest.
        v[c] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
      }
      const auto a = static_cast<std::uint8_t>((v[3] + 127) / 255);
      const std::uint64_t cap = 255u * a;  // keeps every blend sum within 16 bits
      // Rounding the opacity down can leave a colour above 255 x a. White with v[3] = 32512 gives
      // a = 127, so its colour is cut from 32512 to 32385.
      out.b[x] = static_cast<std::uint16_t>(std::min(v[0], cap));
      out.g[x] = static_cast<std::uint16_t>(std::min(v[1], cap));
      out.r[x] = static_cast<std::uint16_t>(std::min(v[2], cap));
      out.a[x] = a;
    }
  }

 private:
  const std::uint8_t* SourceRow(int topDownRow) const {
    // Bottom row first: the top row of the picture is the last one handed in.
    return m_pic.pixels + static_cast<std::size_t>(m_pic.height - 1 - topDownRow) * m_pic.width * 4;
  }

  // Pixel-centre mapping of n destination samples onto m source samples.
  static void MakeAxis(int m, int n, std::vector<std::size_t>& i0, std::vector<std::size_t>& i1,
                       std::vector<std::uint32_t>& f) {
    i0.resize(n);
    i1.resize(n);
    f.resize(n);
    for (int d = 0; d < n; ++d) {
      // Scaling 2 samples to 4 gives positions -0.25, 0.25, 0.75 and 1.25; after clamping, the
      // outer two sit exactly on the edge samples and the others get fractions 64 and 192.
      double pos = (d + 0.5) * m / n - 0.5;
      pos = std::clamp(pos, 0.0, static_cast<double>(m - 1));
      int lo = static_cast<int>(pos);
      int frac = static_cast<int>((pos - lo) * 256 + 0.5);
      // A position just under a whole sample, such as 0.999, rounds to 256/256; it is carried to
      // the next sample so that fractions stay in 0 … 255.
      if (frac == 256) {
        ++lo;
        frac = 0;
      }
      i0[d] = static_cast<std::size_t>(lo);
      // At the last sample the second index repeats the first, which keeps the read inside the
      // source; its weight is 0 there.
      i1[d] = static_cast<std::size_t>(std::min(lo + 1, m - 1));
      f[d] = static_cast<std::uint32_t>(frac);
    }
  }

  FramePictureSource m_pic;
  bool m_keyed;
  int m_width;
  bool m_sameSize = false;
  // Filled only when the picture has to be scaled.
  std::vector<std::uint16_t> m_source;
  std::vector<std::size_t> m_x0, m_x1, m_y0, m_y1;
  std::vector<std::uint32_t> m_fx, m_fy;
};

enum RunKind : std::uint8_t { kSkip, kCopy, kBlend };

// Counted in pixels; the spans made from it count bytes.
struct Run {
  int start;
  int length;
  RunKind kind;
};

}  // namespace

// True when the fourth byte is the same in the whole picture, whatever its value, so it carries no
// shape. A one-pixel picture therefore counts as keyed, and an invalid one does not.
bool FramePictureIsColourKeyed(const FramePictureSource& picture) {
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
  const std::uint8_t first = picture.pixels[3];
  for (std::size_t i = 1; i < n; ++i)
    if (picture.pixels[i * 4 + 3] != first) return false;
  return true;
}

// Samples the picture row by row, sorts pixels into runs by opacity and stores the bytes each run
// needs, already in the frame's layout. Unusable input gives a plan without spans, whose Apply
// draws nothing. The pixels are copied, so the plan does not need the picture afterwards.
FramePicturePlan FramePicturePlan::Build(const FramePictureSource& picture, const pixels::PixelLayout& layout, int width,
                                         int height) {
  FramePicturePlan plan;
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return plan;
  plan.m_width = width;
  plan.m_height = height;
  plan.m_bpp = layout.bytesPerPixel;
  plan.m_blend = ChooseBlendBytes();
  const int bpp = layout.bytesPerPixel;
  const PictureSampler sampler(picture, FramePictureIsColourKeyed(picture), width, height);
  PremultipliedRow row(width);
  std::vector<Run> runs;
  for (int y = 0; y < height; ++y) {
    sampler.Row(y, row);
    runs.clear();
    for (int x = 0; x < width;) {
      const std::uint8_t a0 = row.a[x];
      const RunKind kind = a0 == 0 ? kSkip : a0 == 255 ? kCopy : kBlend;
      int end = x + 1;
      while (end < width) {
        const std::uint8_t a = row.a[end];
        if ((a == 0 ? kSkip : a == 255 ? kCopy : kBlend) != kind) break;
        ++end;
      }
      // Short opaque or transparent runs are blended: same result, fewer spans.
      const RunKind k = (kind != kBlend && end - x < kMinRunPixels) ? kBlend : kind;
      // A relabelled short run joins its blended neighbours into one span. Blending gives the same
      // bytes: opacity 255 has inverse 0 and yields the colour, opacity 0 adds nothing and keeps
      // the frame.
      if (!runs.empty() && runs.back().kind == k)
        runs.back().length += end - x;
      else
        runs.push_back({x, end - x, k});
      x = end;
    }
    for (const Run& run : runs) {
      // Transparent runs get no span, so Apply never touches those pixels.
      if (run.kind == kSkip) continue;
      Span span{y, run.start * bpp, run.length * bpp, run.kind == kCopy ? Kind::Copy : Kind::Blend, 0};
      if (run.kind == kCopy) {
        span.data = static_cast<std::uint32_t>(plan.m_copyBytes.size());
        plan.m_copyBytes.resize(plan.m_copyBytes.size() + span.byteCount);
        // Taken after the resize, which may move the storage; the pointer is good for this span
        // only.
        std::uint8_t* q = &plan.m_copyBytes[span.data];
        for (int x = run.start; x < run.start + run.length; ++x, q += bpp) {
          // Opaque: premultiplied by 255, so this division is exact.
          q[layout.blue] = static_cast<std::uint8_t>(Div255(row.b[x]));
          q[layout.green] = static_cast<std::uint8_t>(Div255(row.g[x]));
          q[layout.red] = static_cast<std::uint8_t>(Div255(row.r[x]));
          if (layout.fourth >= 0) q[layout.fourth] = 255;
        }
      } else {
        span.data = static_cast<std::uint32_t>(plan.m_blendPremultiplied.size());
        plan.m_blendPremultiplied.resize(plan.m_blendPremultiplied.size() + span.byteCount);
        // Both arrays grow in step, so the one index in span.data serves both.
        plan.m_blendInverse.resize(plan.m_blendInverse.size() + span.byteCount);
        std::uint16_t* pm = &plan.m_blendPremultiplied[span.data];
        std::uint8_t* inv = &plan.m_blendInverse[span.data];
        for (int x = run.start; x < run.start + run.length; ++x, pm += bpp, inv += bpp) {
          const std::uint8_t a = row.a[x];
          pm[layout.blue] = row.b[x];
          pm[layout.green] = row.g[x];
          pm[layout.red] = row.r[x];
          // A fourth byte is blended like a colour of 255: opacity 128 over 0 gives 128, and over
          // 255 it stays 255.
          if (layout.fourth >= 0) pm[layout.fourth] = static_cast<std::uint16_t>(255 * a);
          std::memset(inv, 255 - a, bpp);
        }
      }
      plan.m_spans.push_back(span);
    }
  }
  return plan;
}

namespace {

// A span's bytes [offset, offset + count) of `row` inside `clip`: the
// first byte and the count, or a count of 0.
struct Clipped {
  std::int32_t offset, count;
};
// Without a clip the span passes unchanged. With 3 bytes per pixel, a span of 60 bytes at 30 and a
// clip of 5 pixels from x = 20, bytes 60 … 74 remain: offset 60, count 15.
inline Clipped ClipSpan(int row, std::int32_t offset, std::int32_t count, const pixels::PixelRect* clip, int bpp) {
  if (!clip) return {offset, count};
  if (row < clip->y || row >= clip->y + clip->height) return {offset, 0};
  const std::int32_t lo = std::max(offset, clip->x * bpp);
  const std::int32_t hi = std::min(offset + count, (clip->x + clip->width) * bpp);
  return {lo, std::max(0, hi - lo)};
}

}  // namespace

// Draws the spans that fall inside the clip. A frame of another size is left untouched, so a size
// change needs a new plan.
void FramePicturePlan::Apply(const pixels::FrameView& frame, const pixels::PixelRect* clip) const {
  if (frame.width != m_width || frame.height != m_height) return;
  for (const Span& s : m_spans) {
    const Clipped c = ClipSpan(s.row, s.byteOffset, s.byteCount, clip, m_bpp);
    if (c.count == 0) continue;
    std::uint8_t* d = frame.Row(s.row) + c.offset;
    // Bytes cut off at the front of the span are skipped in the stored data too, or the picture
    // would shift inside the clip.
    const std::size_t at = s.data + static_cast<std::size_t>(c.offset - s.byteOffset);
    if (s.kind == Kind::Copy)
      std::memcpy(d, &m_copyBytes[at], c.count);
    else
      m_blend(d, &m_blendPremultiplied[at], &m_blendInverse[at], c.count);
  }
}

std::size_t FramePicturePlan::CopiedBytesPerFrame() const { return m_copyBytes.size(); }
// Counts frame bytes: there is one inverse per blended byte. A clip is not taken into account.
std::size_t FramePicturePlan::BlendedBytesPerFrame() const { return m_blendInverse.size(); }

// A frame 1080 high gets 33 rows; below 96 the minimum of 2 applies.
int CaptionBottomMargin(int frameHeight) { return std::max(2, frameHeight / 32); }

int CaptionLeft(int frameWidth, int maskWidth) {
  const int d = frameWidth - maskWidth;
  // Plain division rounds towards zero, so negative values need their own branch: a mask 5 pixels
  // too wide starts at -3, not -2.
  return d >= 0 ? d / 2 : -((-d + 1) / 2);  // floor(d / 2)
}

// Frame height 480 and mask height 40 give 480 - 15 - 40 = 425. A mask that is too tall gives a
// negative top, and Build drops the rows above the frame.
int CaptionTop(int frameHeight, int maskHeight) { return frameHeight - CaptionBottomMargin(frameHeight) - maskHeight; }

// Turns each horizontal run of non-zero mask bytes into one span; any non-zero value is fully on.
// Unlike the picture, the mask is read top row first.
CaptionPlan CaptionPlan::Build(const CaptionSource& caption, const pixels::PixelLayout& layout, int width, int height) {
  CaptionPlan plan;
  if (!caption.mask || caption.width <= 0 || caption.height <= 0 || width <= 0 || height <= 0) return plan;
  plan.m_width = width;
  plan.m_height = height;
  plan.m_bpp = layout.bytesPerPixel;
  const int bpp = layout.bytesPerPixel;
  const int left = CaptionLeft(width, caption.width);
  const int top = CaptionTop(height, caption.height);
  // Crops the mask to the frame's columns. For width 100 and a mask 106 wide, left is -3 and
  // columns 3 … 102 remain.
  const int c0 = std::max(0, -left);
  const int c1 = std::min(caption.width, width - left);
  for (int r = std::max(0, -top); r < caption.height && top + r < height; ++r) {
    const std::uint8_t* m = caption.mask + static_cast<std::size_t>(r) * caption.width;
    for (int c = c0; c < c1;) {
      if (!m[c]) {
        ++c;
        continue;
      }
      int end = c + 1;
      while (end < c1 && m[end]) ++end;
      plan.m_spans.push_back({top + r, (left + c) * bpp, (end - c) * bpp});
      c = end;
    }
  }
  // One row in the caption colour serves all spans. It is as wide as the frame, and spans are
  // cropped to the frame, so no copy reads past its end.
  plan.m_colourRow.resize(static_cast<std::size_t>(width) * bpp);
  // Red sits in the lowest byte: 0xFF8000 means red 0, green 128, blue 255.
  const auto red = static_cast<std::uint8_t>(caption.colour & 0xFF);
  const auto green = static_cast<std::uint8_t>((caption.colour >> 8) & 0xFF);
  const auto blue = static_cast<std::uint8_t>((caption.colour >> 16) & 0xFF);
  for (int x = 0; x < width; ++x) {
    std::uint8_t* q = &plan.m_colourRow[static_cast<std::size_t>(x) * bpp];
    q[layout.red] = red;
    q[layout.green] = green;
    q[layout.blue] = blue;
    if (layout.fourth >= 0) q[layout.fourth] = 255;
  }
  return plan;
}

void CaptionPlan::Apply(const pixels::FrameView& frame, const pixels::PixelRect* clip) const {
  if (frame.width != m_width || frame.height != m_height) return;
  for (const Span& s : m_spans) {
    const Clipped c = ClipSpan(s.row, s.byteOffset, s.byteCount, clip, m_bpp);
    // Copying from the start of the colour row is right for any offset because its pixels are all
    // alike and clipping cuts at whole pixels.
    if (c.count) std::memcpy(frame.Row(s.row) + c.offset, m_colourRow.data(), c.count);  // spans start on a pixel
  }
}

std::size_t CaptionPlan::FilledBytesPerFrame() const {
  std::size_t n = 0;
  for (const Span& s : m_spans) n += static_cast<std::size_t>(s.byteCount);
  return n;
}

}  // namespace quor::kernels
