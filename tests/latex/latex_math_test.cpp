// Math in the /latex reading: TeX's snippets in, the HTML renderer's HTML
// out. Math letters are Unicode's mathematical letters; TeX's spaces
// between atoms are written ~t (thin, U+2009), ~m (medium, U+205F) and ~k
// (thick, U+2005) in the expected texts, which are otherwise what LaTeX
// prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latex/latex_entry.h"
#include "latex/latex_math.h"
#include "page/html_renderer.h"

namespace quillmark::latex {
namespace {

struct Case {
  const char* latex;
  const char* html;
};

std::string Spaced(std::string text) {
  const std::pair<std::string_view, std::string_view> kSpaces[] = {
      {"~t", "\u2009"}, {"~m", "\u205F"}, {"~k", "\u2005"}};
  for (const auto& [mark, space] : kSpaces)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), space);
  return text;
}

std::string Html(std::string_view latex, std::vector<UnknownCommand>* unknown = nullptr) {
  EntryResult result = ReadEntry(latex, {}, {});
  if (unknown != nullptr) *unknown = result.unknown;
  return html::DebugHtml(result.content);
}

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Html(c.latex), Spaced(c.html)) << "input: " << c.latex;
}

TEST(LatexMath, LettersDigitsAndAlphabets) {
  ExpectAll({
      {"$x$ and $xy2$", "𝑥 and 𝑥𝑦2"},
      {"$h$", "ℎ"},  // italic h stands outside the mathematical block
      {"$\\mathbb{Z}$, $\\mathbb{R}^n$, $\\mathbb{1}$", "ℤ, ℝ<sup>𝑛</sup>, 𝟙"},
      {"$\\mathcal{L}\\mathcal{A}$ $\\mathfrak{g}\\mathfrak{H}$", "ℒ𝒜 𝔤ℌ"},
      {"$\\mathrm{d}x$ $\\mathit{ab}$ $\\mathbf{x1}$", "d𝑥 𝑎𝑏 𝐱𝟏"},
      {"$\\mathsf{P}\\mathtt{t}$ $\\boldsymbol{v}$", "𝖯𝚝 𝒗"},
      {"${\\rm d}x$ ${\\bf v}$ ${\\cal O}(1)$", "d𝑥 𝐯 𝒪(1)"},
      // Small Greek letters are italic, capitals upright, as TeX sets them.
      {"$\\alpha\\beta\\Gamma\\Omega$", "𝛼𝛽ΓΩ"},
      {"$\\epsilon\\varepsilon\\phi\\varphi$", "𝜖𝜀𝜙𝜑"},
      {"$\\mathit{\\Gamma}$ $\\mathbf{\\Gamma}$ $\\mathbf{\\alpha}$", "𝛤 𝚪 𝛼"},
      // Letters and text outside math are left as they are.
      {"x + y, \\alpha", "x + y, \u03B1"},
  });
}

TEST(LatexMath, SpacesByClass) {
  ExpectAll({
      {"$x^2+ xy+ y^2= m^2$", "𝑥<sup>2</sup>~m+~m𝑥𝑦~m+~m𝑦<sup>2</sup>~k=~k𝑚<sup>2</sup>"},
      {"$O(n \\log n/\\log\\log n)$", "𝑂(𝑛~tlog~t𝑛/~tlog~tlog~t𝑛)"},
      // A negative thin space takes back the space before an operator name.
      {"$O(n \\log n / \\! \\log\\log n)$", "𝑂(𝑛~tlog~t𝑛/log~tlog~t𝑛)"},
      // A binary operator at the start, or after an operator, relation,
      // opening or punctuation, is a sign.
      {"$-1$ $x=-1$ $(-a)$ $f(-x, -y)$", "−1 𝑥~k=~k−1 (−𝑎) 𝑓(−𝑥,~t−𝑦)"},
      {"$a - b \\times c \\cdot d \\pm e$", "𝑎~m−~m𝑏~m×~m𝑐~m⋅~m𝑑~m±~m𝑒"},
      // One before a relation, a closing or the end loses its spaces.
      {"$a+$ $(a+)$ $a+=b$ $\\{a-\\}$", "𝑎+ (𝑎+) 𝑎+~k=~k𝑏 {𝑎−}"},
      {"$a\\le b\\geq c\\neq d < e > f$", "𝑎~k≤~k𝑏~k≥~k𝑐~k≠~k𝑑~k&lt;~k𝑒~k&gt;~k𝑓"},
      {"$x\\in A\\cup B\\cap C\\subset D\\to E$", "𝑥~k∈~k𝐴~m∪~m𝐵~m∩~m𝐶~k⊂~k𝐷~k→~k𝐸"},
      {"$\\{x\\mid x>0\\}$", "{𝑥~k∣~k𝑥~k&gt;~k0}"},
      {"$\\sin x\\cos(y)$ $\\max_i$ $\\lim_{n\\to\\infty}$",
       "sin~t𝑥~tcos(𝑦) max<sub>𝑖</sub> lim<sub>𝑛→∞</sub>"},
      {"$\\det A\\exp x\\min\\Pr$", "det~t𝐴~texp~t𝑥~tmin~tPr"},
      {"$\\operatorname{rank} M$", "rank~t𝑀"},
      {"$\\sum_{i=1}^n a_i$ $\\int f$ $\\prod x$", "∑<sub>𝑖=1</sub><sup>𝑛</sup>~t𝑎<sub>𝑖</sub> ∫~t𝑓 ∏~t𝑥"},
      // Scripts drop the medium and thick spaces, as TeX's script style.
      {"$2^{n+1}$ $x_{i-1}$", "2<sup>𝑛+1</sup> 𝑥<sub>𝑖−1</sub>"},
      {"$x \\ y$ $a\\,b\\;c\\quad d\\!e$", "𝑥 𝑦 𝑎\u2009𝑏\u2005𝑐\u2003𝑑𝑒"},
      {"$1,\\ldots,n$ $a\\cdots b$", "1,~t…~t,~t𝑛 𝑎~t⋯~t𝑏"},
      {"$\\partial f/\\partial x$ $\\nabla\\infty$", "∂𝑓/∂𝑥 ∇∞"},
      {"$f'(x)$ $g''$", "𝑓′(𝑥) 𝑔″"},
      {"${}-1$ $a{+}b$", "~m−~m1 𝑎+𝑏"},
  });
}

TEST(LatexMath, Constructions) {
  ExpectAll({
      {"$\\frac{1}{2}$ $\\frac{n+1}{2}$", "<sup>1</sup>\u2044<sub>2</sub> <sup>𝑛+1</sup>\u2044<sub>2</sub>"},
      {"$2\\frac12$", "2~t<sup>1</sup>\u2044<sub>2</sub>"},
      {"$\\sqrt{2}$ $\\sqrt x$ $\\sqrt{\\pi}$ $\\sqrt{x+1}$", "√2 √𝑥 √𝜋 √(𝑥~m+~m1)"},
      {"$\\sqrt[3]{n}$ $\\sqrt[4]{ab}$", "∛𝑛 ∜(𝑎𝑏)"},
      {"$\\left(\\frac{a}{b}\\right)$ $\\left. x\\right|$", "(<sup>𝑎</sup>\u2044<sub>𝑏</sub>) 𝑥|"},
      {"$f\\left(x\\right)$ $\\left\\{a\\right\\}$ $\\left<a\\right>$", "𝑓~t(𝑥) {𝑎} ⟨𝑎⟩"},
      {"$\\text{if } x=1$", "if 𝑥~k=~k1"},
      {"$n \\textrm{ times}$ $\\mbox{a b}$", "𝑛 times a b"},
      {"$\\textbf{v}$ $\\text{$x$}$", "<b>v</b> 𝑥"},
      // Outside math, the alphabets' commands set their argument as math.
      {"\\mathbb{N} and \\ensuremath{\\alpha}", "ℕ and 𝛼"},
      {"\\frac{1}{4} inch", "<sup>1</sup>\u2044<sub>4</sub> inch"},
  });
}

TEST(LatexMath, UnknownCommandsAreReported) {
  std::vector<UnknownCommand> unknown;
  EXPECT_EQ(Html("$a \\foo b \\left\\bar x\\right)$", &unknown), Spaced("𝑎𝑏~t𝑥)"));
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].name, "\\foo");
  EXPECT_EQ(unknown[1].name, "\\bar");
}

TEST(LatexMath, DeepNestingStaysFlat) {
  // Scripts and groups nested a hundred thousand deep: no recursion.
  std::string latex = "$";
  for (int i = 0; i < 100000; ++i) latex += "x^{";
  latex += std::string(100000, '}') + "$";
  const std::string html = Html(latex);
  EXPECT_EQ(html.size(), 100000 * (std::string("𝑥<sup></sup>").size()));
}

}  // namespace
}  // namespace quillmark::latex
