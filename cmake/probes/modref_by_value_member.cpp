// Exits 1 when the compiler deletes the stores that build a temporary passed
// by reference to g(). GCC 12.2 at -O1 does: its mod/ref analysis marks g's
// reference parameter as never read, because g reads it only to copy a
// member into a by-value argument of take(), which is not inlined. Dead
// store elimination in f() then drops the temporary's stores and g reads
// stack garbage. Interval arithmetic has this shape everywhere (a point
// times each member of an interval pair), so the whole build must avoid it.
#include <bit>

struct Pair {
  double lo, hi;
};
struct TwoPairs {
  Pair a, b;
};

constexpr double next_up(double x) {
  const long bits = std::bit_cast<long>(x);
  return std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
}
constexpr Pair widen(double lo, double hi) { return {lo, next_up(hi)}; }
constexpr Pair scale(const Pair& a, double c) {
  const double p = a.lo * c;
  const double q = a.hi * c;
  return p < q ? widen(p, q) : widen(q, p);
}
static Pair take(double c, Pair r) { return scale(r, c); }
__attribute__((noinline)) TwoPairs g(double c, const TwoPairs& r) { return {take(c, r.a), take(c, r.b)}; }
__attribute__((noinline)) double f(double u) {
  const TwoPairs p = g(2.0, {{u, u}, {u, u}});
  return p.a.lo + p.b.hi;
}

int main(int argc, char**) { return f(argc) > 3.5 ? 0 : 1; }
