// The float writer and the serialisers of the float members that go out
// through it. A value is m * 2^e with a 24-bit m; its nine significant digits
// are rounded half to even from that exact value, as the C library does, and
// laid out by %G's rule. Where the exact value does not fit 64-bit integers
// (below about 1e-9, at or above 2^64, subnormal) the C library formats it:
// the target has no 128-bit integers, and a report's sizes are seldom there.
#include "server_link/float_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "soapH.h"

namespace {

constexpr std::uint64_t kPowersOf5[] = {
    1ULL,         5ULL,          25ULL,         125ULL,         625ULL,          3125ULL,
    15625ULL,     78125ULL,      390625ULL,     1953125ULL,     9765625ULL,      48828125ULL,
    244140625ULL, 1220703125ULL, 6103515625ULL, 30517578125ULL, 152587890625ULL, 762939453125ULL};
// m * 5^k stays below 2^64 for a 24-bit m.
constexpr int kMaxScale = 17;

constexpr std::uint64_t kPowersOf10[] = {1ULL,           10ULL,           100ULL,          1000ULL,      10000ULL,
                                         100000ULL,      1000000ULL,      10000000ULL,     100000000ULL, 1000000000ULL,
                                         10000000000ULL, 100000000000ULL, 1000000000000ULL};

constexpr std::uint32_t kNineDigits = 100000000;  // the smallest nine-digit number
constexpr int kPrecision = 9;

// floor(log10(2^x)); exact for |x| far beyond a float's exponents.
int floor_log10_pow2(int x) { return x >= 0 ? (x * 78913) >> 18 : -((-x * 78913 + (1 << 18) - 1) >> 18); }

// The part below the digits against one half of the last digit.
enum class Tail { below_half, half, above_half };

Tail compare(std::uint64_t rest, std::uint64_t half) {
    return rest < half ? Tail::below_half : rest == half ? Tail::half : Tail::above_half;
}

// floor(m * 2^e * 10^k) into digits and what was dropped, for -11 <= k <= 17
// with m * 2^e an integer below 2^64 when e >= 0, and e >= -60 otherwise.
void scale(std::uint32_t m, int e, int k, std::uint64_t& digits, Tail& tail) {
    if (e >= 0) {
        const std::uint64_t n = static_cast<std::uint64_t>(m) << e;
        if (k >= 0) {
            digits = n * kPowersOf10[k];
            tail = Tail::below_half;
            return;
        }
        const std::uint64_t unit = kPowersOf10[-k];
        digits = n / unit;
        tail = compare(2 * (n - digits * unit), unit);
        return;
    }
    // m * 10^k / 2^s is m * 5^k shifted by k - s.
    const std::uint64_t p = m * kPowersOf5[k];
    const int shift = -e - k;
    if (shift <= 0) {
        digits = p << -shift;
        tail = Tail::below_half;
        return;
    }
    digits = p >> shift;
    tail = compare(p & ((std::uint64_t{1} << shift) - 1), std::uint64_t{1} << (shift - 1));
}

// Nine significant digits of m * 2^e and the decimal exponent of the first;
// false where the exact value does not fit the integers.
bool nine_digits(std::uint32_t m, int e, std::uint32_t& digits, int& exponent) {
    const int log2 = e + 23;  // m has its top bit at 2^23
    if (log2 > 63 || log2 < -30) return false;
    exponent = floor_log10_pow2(log2);  // the value's exponent, or one less
    int k = kPrecision - 1 - exponent;
    if (k > kMaxScale) return false;
    std::uint64_t scaled = 0;
    Tail tail = Tail::below_half;
    scale(m, e, k, scaled, tail);
    if (scaled >= 10ULL * kNineDigits) {
        ++exponent;
        scale(m, e, --k, scaled, tail);
    }
    if (tail == Tail::above_half || (tail == Tail::half && (scaled & 1) != 0)) ++scaled;
    if (scaled == 10ULL * kNineDigits) {  // nine nines rounded up: one more digit
        scaled = kNineDigits;
        ++exponent;
    }
    digits = static_cast<std::uint32_t>(scaled);
    return true;
}

// %G's layout of nine digits: fixed notation for exponents -4 to 8, else
// d.ddddddddE+XX; trailing zeros and a bare point dropped.
std::size_t lay_out(bool negative, std::uint32_t value, int exponent, char* out) {
    char digits[kPrecision];
    for (int i = kPrecision - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    int last = kPrecision - 1;  // the last digit kept: the first is never zero
    while (digits[last] == '0') --last;
    char* p = out;
    if (negative) *p++ = '-';
    if (exponent >= -4 && exponent < kPrecision) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i) *p++ = digits[i];
            if (last > exponent) *p++ = '.';
            for (int i = exponent + 1; i <= last; ++i) *p++ = digits[i];
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exponent; --i) *p++ = '0';
            for (int i = 0; i <= last; ++i) *p++ = digits[i];
        }
    } else {
        *p++ = digits[0];
        if (last > 0) *p++ = '.';
        for (int i = 1; i <= last; ++i) *p++ = digits[i];
        *p++ = 'E';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;  // two digits on this path
        *p++ = static_cast<char>('0' + magnitude / 10);
        *p++ = static_cast<char>('0' + magnitude % 10);
    }
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

std::size_t copy(const char* text, char* out) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return n;
}

// The runtime's text when the C library makes it.
std::size_t formatted(float value, char (&out)[qv::kFloatTextSize]) {
    const int n = std::snprintf(out, sizeof out, "%.9G", static_cast<double>(value));
    if (char* comma = std::strchr(out, ',')) *comma = '.';  // as the runtime mends a decimal comma
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

namespace qv {

std::size_t float_text(float value, char (&out)[kFloatTextSize]) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const int biased = static_cast<int>((bits >> 23) & 0xff);
    const std::uint32_t fraction = bits & 0x7fffff;
    if (biased == 0xff) return copy(fraction != 0 ? "NaN" : negative ? "-INF" : "INF", out);
    if (biased == 0) {
        if (fraction == 0) return copy(negative ? "-0" : "0", out);
        return formatted(value, out);
    }
    std::uint32_t digits = 0;
    int exponent = 0;
    if (!nine_digits(fraction | 0x800000, biased - 150, digits, exponent)) return formatted(value, out);
    return lay_out(negative, digits, exponent, out);
}

}  // namespace qv

void soap_default_xsd__float_USCOREtext(struct soap* soap, float* a) {
    (void)soap;
    *a = 0.0f;
}

int soap_out_xsd__float_USCOREtext(struct soap* soap, const char* tag, int id, const float* a, const char* type) {
    // Another format set on the context is the runtime's to write.
    if (std::strcmp(soap->float_format, "%.9G") != 0)
        return soap_outfloat(soap, tag, id, a, type, SOAP_TYPE_xsd__float_USCOREtext);
    char text[qv::kFloatTextSize];
    const std::size_t length = qv::float_text(*a, text);
    // Digits, ".", "-", "+", "E" and the letters of NaN and INF: nothing XML escapes.
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, SOAP_TYPE_xsd__float_USCOREtext), type) ||
        soap_send_raw(soap, text, length) || soap_element_end_out(soap, tag))
        return soap->error;
    return SOAP_OK;
}

float* soap_in_xsd__float_USCOREtext(struct soap* soap, const char* tag, float* a, const char* type) {
    return soap_infloat(soap, tag, a, type, SOAP_TYPE_xsd__float_USCOREtext);
}
