// Draws the program's images and icons at build time:
//   make_assets <folder>
// writes brand_mark.png, icon.png, icon.ico, icon.icns, advisor_background.png
// and seal_advisor.png into <folder> (created when missing). The output
// depends on nothing but this file, so every build gives the same bytes.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// --- colours and the canvas ---------------------------------------------------------------------

struct Rgba {
  double r, g, b, a;  // 0..1, not premultiplied
};

constexpr Rgba rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

constexpr Rgba INK = rgb(31, 58, 95);        // deep blue
constexpr Rgba GOLD = rgb(201, 137, 43);     // the quill's vane
constexpr Rgba BARREL = rgb(160, 104, 28);   // the quill's bare shaft
constexpr Rgba PAPER = rgb(255, 253, 247);   // warm white
constexpr Rgba SEAL_RED = rgb(190, 38, 38);  // seal ink

// A square or oblong RGBA picture, premultiplied while drawing.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4, 0.0) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Composites `colour` over every pixel, weighted by the share of its
  // sub-samples for which `inside` (in unit coordinates, y down, the shorter
  // side spanning 0..1 and centred) holds.
  void fill(const std::function<bool(double, double)>& inside, Rgba colour) {
    const double scale = std::min(w_, h_);
    const double ox = (w_ - scale) / 2, oy = (h_ - scale) / 2;
    auto test = [&](double px, double py) { return inside((px - ox) / scale, (py - oy) / scale); };
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        // The centre and the four corners decide a pixel that lies wholly in
        // or out; only a pixel on an edge is sampled in full.
        const bool c = test(x + 0.5, y + 0.5);
        const bool uniform = test(x, y) == c && test(x + 1, y) == c && test(x, y + 1) == c && test(x + 1, y + 1) == c;
        int hits = 0;
        if (uniform) {
          hits = c ? kSub * kSub : 0;
        } else {
          for (int sy = 0; sy < kSub; ++sy) {
            for (int sx = 0; sx < kSub; ++sx) {
              if (test(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub)) ++hits;
            }
          }
        }
        if (hits) over(x, y, colour, static_cast<double>(hits) / (kSub * kSub));
      }
    }
  }

  // Composites a colour computed per pixel centre (in pixel coordinates).
  void shade(const std::function<Rgba(double, double)>& colour_at) {
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) over(x, y, colour_at(x + 0.5, y + 0.5), 1.0);
    }
  }

  // Rows of 8-bit RGBA, not premultiplied.
  std::vector<std::uint8_t> rgba8() const {
    std::vector<std::uint8_t> out(px_.size());
    for (std::size_t i = 0; i < px_.size(); i += 4) {
      const double a = px_[i + 3];
      for (int c = 0; c < 3; ++c) out[i + c] = to8(a > 0 ? px_[i + c] / a : 0.0);
      out[i + 3] = to8(a);
    }
    return out;
  }

 private:
  static constexpr int kSub = 4;
  static std::uint8_t to8(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  }
  void over(int x, int y, Rgba c, double coverage) {
    double* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
    const double a = c.a * coverage;
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
  }

  int w_, h_;
  std::vector<double> px_;
};

// --- geometry -----------------------------------------------------------------------------------

struct Pt {
  double x, y;
};

double seg_dist(Pt p, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool in_polygon(Pt p, const std::vector<Pt>& poly) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double polygon_edge_dist(Pt p, const std::vector<Pt>& poly) {
  double d = 1e9;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) d = std::min(d, seg_dist(p, poly[j], poly[i]));
  return d;
}

bool in_rounded_rect(Pt p, double x0, double y0, double x1, double y1, double r) {
  const double cx = std::clamp(p.x, x0 + r, x1 - r), cy = std::clamp(p.y, y0 + r, y1 - r);
  return std::hypot(p.x - cx, p.y - cy) <= r;
}

// Maps the unit square onto the square of side `size` at (`x`, `y`).
struct Frame {
  double x = 0, y = 0, size = 1;
  Pt local(double ux, double uy) const { return {(ux - x) / size, (uy - y) / size}; }
};

// --- the quill-and-paper mark -------------------------------------------------------------------

const std::vector<Pt> kPaper = {{0.16, 0.12}, {0.54, 0.12}, {0.70, 0.28}, {0.70, 0.88}, {0.16, 0.88}};
const std::vector<Pt> kFold = {{0.54, 0.12}, {0.54, 0.28}, {0.70, 0.28}};
constexpr Pt kNib = {0.36, 0.83};
constexpr Pt kTip = {0.90, 0.07};

// The quill in its own axis: u runs from the nib (0) to the tip (1), v is the
// signed distance from the axis in unit lengths.
struct QuillPos {
  double u, v;
};
QuillPos quill_pos(Pt p) {
  const double dx = kTip.x - kNib.x, dy = kTip.y - kNib.y;
  const double len = std::hypot(dx, dy);
  const double px = p.x - kNib.x, py = p.y - kNib.y;
  return {(px * dx + py * dy) / (len * len), (px * dy - py * dx) / len};
}

// Half-width of the vane on one side at `u` (zero outside it).
double vane_width(double u, double v) {
  constexpr double start = 0.24;
  if (u <= start || u >= 1.0) return 0;
  const double t = (u - start) / (1.0 - start);
  const double w = 0.125 * std::pow(std::sin(M_PI * std::pow(t, 0.75)), 0.8) * (1.0 - 0.25 * t);
  return v < 0 ? w : 0.72 * w;
}

bool in_vane(Pt p) {
  const QuillPos q = quill_pos(p);
  const double w = vane_width(q.u, q.v);
  if (std::fabs(q.v) >= w) return false;
  // Two splits in the broad side, slanting towards the tip, as in a worn feather.
  if (q.v < 0) {
    for (double u0 : {0.52, 0.70}) {
      const double s = (q.u - u0) - 0.55 * (-q.v);
      if (std::fabs(s) < 0.011 && -q.v > 0.35 * w) return false;
    }
  }
  return true;
}

bool in_barrel(Pt p) {
  const QuillPos q = quill_pos(p);
  return q.u >= 0.11 && q.u <= 0.30 && std::fabs(q.v) < 0.021;
}

bool in_rachis(Pt p) {
  const QuillPos q = quill_pos(p);
  return q.u >= 0.26 && q.u <= 0.97 && std::fabs(q.v) < 0.010 * (1.0 - q.u) + 0.003;
}

bool in_nib(Pt p) {
  const QuillPos q = quill_pos(p);
  if (q.u < 0 || q.u > 0.12) return false;
  if (std::fabs(q.v) < 0.0035 && q.u < 0.07) return false;  // the nib's slit
  return std::fabs(q.v) < 0.022 * (q.u / 0.12) + 0.002;
}

// A margin round the quill, so that it stands clear of the paper's lines.
bool in_quill_halo(Pt p) {
  constexpr double r = 0.028;
  const QuillPos q = quill_pos(p);
  const double len = std::hypot(kTip.x - kNib.x, kTip.y - kNib.y);
  if (q.u < -r / len || q.u > 1.0 + r / len) return false;
  double w = vane_width(q.u, q.v);
  if (q.u >= 0.11 && q.u <= 0.30) w = std::max(w, 0.021);
  if (q.u >= 0 && q.u <= 0.12) w = std::max(w, 0.022 * (q.u / 0.12) + 0.002);
  if (q.u < 0 && std::hypot(p.x - kNib.x, p.y - kNib.y) < r) return true;
  return std::fabs(q.v) < w + r;
}

void draw_mark(Canvas& c, Frame f) {
  auto at = [f](auto test) { return [f, test](double x, double y) { return test(f.local(x, y)); }; };
  c.fill(at([](Pt p) { return in_polygon(p, kPaper); }), PAPER);
  c.fill(at([](Pt p) { return in_polygon(p, kFold); }), Rgba{INK.r, INK.g, INK.b, 0.22});
  c.fill(at([](Pt p) {
           return polygon_edge_dist(p, kPaper) < 0.02 || seg_dist(p, {0.54, 0.12}, {0.54, 0.28}) < 0.014 ||
                  seg_dist(p, {0.54, 0.28}, {0.70, 0.28}) < 0.014;
         }),
         INK);
  c.fill(at([](Pt p) {
           return seg_dist(p, {0.26, 0.40}, {0.58, 0.40}) < 0.016 || seg_dist(p, {0.26, 0.52}, {0.58, 0.52}) < 0.016 ||
                  seg_dist(p, {0.26, 0.64}, {0.44, 0.64}) < 0.016;
         }),
         INK);
  c.fill(at(in_quill_halo), PAPER);
  c.fill(at(in_vane), GOLD);
  c.fill(at(in_barrel), BARREL);
  c.fill(at(in_rachis), Rgba{PAPER.r, PAPER.g, PAPER.b, 0.9});
  c.fill(at(in_nib), INK);
}

Canvas brand_mark(int size) {
  Canvas c(size, size);
  draw_mark(c, {0.02, 0.02, 0.96});
  return c;
}

// The window and desktop icon: the mark on a rounded blue tile.
Canvas icon(int size) {
  Canvas c(size, size);
  c.fill([](double x, double y) { return in_rounded_rect({x, y}, 0.04, 0.04, 0.96, 0.96, 0.2); }, INK);
  draw_mark(c, {0.14, 0.13, 0.74});
  return c;
}

// --- the seal -----------------------------------------------------------------------------------

std::vector<Pt> star(Pt centre, double outer, double inner) {
  std::vector<Pt> poly;
  for (int k = 0; k < 10; ++k) {
    const double a = -M_PI / 2 + k * M_PI / 5;
    const double r = (k % 2 == 0) ? outer : inner;
    poly.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
  return poly;
}

Canvas seal(int size) {
  Canvas c(size, size);
  const std::vector<Pt> centre_star = star({0.5, 0.515}, 0.20, 0.08);
  c.fill([&centre_star](double x, double y) {
    const double r = std::hypot(x - 0.5, y - 0.5);
    if (r > 0.485) return false;
    if (r > 0.445) return true;  // the outer ring
    if (r > 0.405) return false;
    if (r > 0.345 && r < 0.365) return false;  // the thin inner ring, left blank
    return !in_polygon({x, y}, centre_star);
  }, SEAL_RED);
  return c;
}

// --- the pale background ------------------------------------------------------------------------

Canvas background(int w, int h) {
  Canvas c(w, h);
  const Rgba top = rgb(248, 245, 237), bottom = rgb(236, 242, 248);
  c.shade([&](double x, double y) {
    const double t = y / h;
    Rgba col{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t, 1};
    // Faint ruled lines and a margin line, as on writing paper.
    auto tint = [&col](Rgba ink, double a) {
      col.r += (ink.r - col.r) * a;
      col.g += (ink.g - col.g) * a;
      col.b += (ink.b - col.b) * a;
    };
    if (y > 60 && static_cast<int>(y) % 40 == 39) tint(INK, 0.07);
    if (static_cast<int>(x) == 88) tint(SEAL_RED, 0.14);
    return col;
  });
  return c;
}

// --- file formats -------------------------------------------------------------------------------

using Bytes = std::string;

void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// An 8-bit RGBA PNG; each row takes the filter that gives the smallest sum.
Bytes png(const Canvas& c) {
  const std::vector<std::uint8_t> px = c.rgba8();
  const std::size_t stride = static_cast<std::size_t>(c.width()) * 4;
  Bytes raw;
  std::vector<std::uint8_t> zero(stride, 0), cand(stride);
  for (int y = 0; y < c.height(); ++y) {
    const std::uint8_t* row = &px[y * stride];
    const std::uint8_t* up = y ? &px[(y - 1) * stride] : zero.data();
    std::vector<std::uint8_t> best;
    long best_sum = -1;
    int best_filter = 0;
    for (int f = 0; f < 5; ++f) {
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0, b = up[i], cc = i >= 4 ? up[i - 4] : 0;
        int pred = 0;
        switch (f) {
          case 1: pred = a; break;
          case 2: pred = b; break;
          case 3: pred = (a + b) / 2; break;
          case 4: pred = paeth(a, b, cc); break;
          default: break;
        }
        cand[i] = static_cast<std::uint8_t>(row[i] - pred);
      }
      long sum = 0;
      for (std::uint8_t v : cand) sum += v < 128 ? v : 256 - v;
      if (best_sum < 0 || sum < best_sum) {
        best_sum = sum;
        best = cand;
        best_filter = f;
      }
    }
    raw.push_back(static_cast<char>(best_filter));
    raw.append(reinterpret_cast<const char*>(best.data()), best.size());
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(zlen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  z.resize(zlen);

  Bytes out = "\x89PNG\r\n\x1a\n";
  Bytes ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(c.width()));
  put_be32(ihdr, static_cast<std::uint32_t>(c.height()));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}

// A 32-bit BMP image for an .ico entry: the header, bottom-up BGRA rows, and
// the AND mask (all zero: the alpha channel decides).
Bytes ico_bmp(const Canvas& c) {
  const int w = c.width(), h = c.height();
  const std::vector<std::uint8_t> px = c.rgba8();
  Bytes out;
  put_le32(out, 40);
  put_le32(out, static_cast<std::uint32_t>(w));
  put_le32(out, static_cast<std::uint32_t>(h * 2));  // colour rows and mask rows
  put_le16(out, 1);
  put_le16(out, 32);
  put_le32(out, 0);  // BI_RGB
  const std::uint32_t mask_stride = ((w + 31) / 32) * 4;
  put_le32(out, static_cast<std::uint32_t>(w * h * 4 + mask_stride * h));
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
      out.push_back(static_cast<char>(p[3]));
    }
  }
  out.append(mask_stride * h, '\0');
  return out;
}

// A Windows icon: BMP entries for the small sizes, a PNG entry for 256.
Bytes ico() {
  struct Entry {
    int size;
    Bytes data;
  };
  std::vector<Entry> entries;
  for (int s : {16, 32, 48}) entries.push_back({s, ico_bmp(icon(s))});
  entries.push_back({256, png(icon(256))});
  Bytes out;
  put_le16(out, 0);
  put_le16(out, 1);  // icon
  put_le16(out, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& e : entries) {
    out.push_back(static_cast<char>(e.size >= 256 ? 0 : e.size));  // 0 stands for 256
    out.push_back(static_cast<char>(e.size >= 256 ? 0 : e.size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // colour planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(e.data.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) out += e.data;
  return out;
}

// A macOS icon family of PNG entries.
Bytes icns() {
  const std::array<std::pair<const char*, int>, 6> kinds = {
      {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}}};
  Bytes body;
  for (const auto& [type, size] : kinds) {
    const Bytes data = png(icon(size));
    body += std::string(type, 4);
    put_be32(body, static_cast<std::uint32_t>(data.size() + 8));
    body += data;
  }
  Bytes out = "icns";
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  return out + body;
}

// Writes `bytes` beside `target` and renames the file into place.
void write_file(const std::filesystem::path& target, const Bytes& bytes) {
  const std::filesystem::path tmp = target.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_assets <folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write_file(dir / "brand_mark.png", png(brand_mark(192)));
    write_file(dir / "icon.png", png(icon(256)));
    write_file(dir / "icon.ico", ico());
    write_file(dir / "icon.icns", icns());
    write_file(dir / "advisor_background.png", png(background(960, 600)));
    write_file(dir / "seal_advisor.png", png(seal(256)));
  } catch (const std::exception& e) {
    std::cerr << "make_assets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
