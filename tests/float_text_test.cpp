// The float writer against the runtime's own: the same text for every value
// of a table of hard cases and of a sweep over the bit patterns (all of them
// with QV_EVERY_FLOAT=1), and the serialiser's element against the runtime's.
#include "server_link/float_text.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

namespace {

float float_of(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t bits_of(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string ours(float value) {
    char text[qv::kFloatTextSize];
    const std::size_t length = qv::float_text(value, text);
    EXPECT_EQ(length, std::strlen(text));
    return std::string(text, length);
}

// A context of the runtime's, for its own writer.
struct Context {
    struct soap* soap = soap_new();
    ~Context() { soap_free(soap); }
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    std::string runtime(float value) const { return soap_float2s(soap, value); }
};

// How many patterns the sweep steps over: about a second natively, a few
// seconds under the emulator (the build sets it there and under the
// sanitizers). Odd, so every low mantissa bit comes round.
#ifndef QV_FLOAT_SWEEP_STRIDE
#define QV_FLOAT_SWEEP_STRIDE 1021
#endif

struct FloatTextTest : ::testing::Test {
    Context context;
};

TEST_F(FloatTextTest, HardCasesMatchTheRuntime) {
    struct Case {
        float value;
        const char* text;  // the runtime's text, where it shows a rule
    };
    std::vector<Case> cases = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {float_of(0x7f800001), "NaN"},  // a signalling NaN
        {std::numeric_limits<float>::infinity(), "INF"},
        {-std::numeric_limits<float>::infinity(), "-INF"},
        {float_of(1), "1.40129846E-45"},  // the smallest subnormal
        {float_of(0x007fffff), nullptr},  // the largest subnormal
        {-float_of(0x00400000), nullptr},
        {FLT_MIN, "1.17549435E-38"},
        {-FLT_MIN, "-1.17549435E-38"},
        {FLT_MAX, "3.40282347E+38"},
        {-FLT_MAX, "-3.40282347E+38"},
        {1.0f, "1"},
        {0.5f, "0.5"},
        {512.25f, "512.25"},
        {0.1f, "0.100000001"},
        {-53.5f, "-53.5"},
        // Where %G turns to exponent notation, at 1e9 and below 1e-4.
        {999999936.0f, "999999936"},
        {1e9f, "1E+09"},
        {1000000064.0f, "1.00000006E+09"},
        {123456792.0f, "123456792"},
        {1e-4f, "9.99999975E-05"},
        {0.000100000005f, "0.000100000005"},
        {0.00012345f, "0.000123449994"},
        // Nine digits that carry into a new first digit and through nines.
        {float_of(0x19416d9a), "1E-23"},
        {float_of(0x3fcd0e56), "1.602"},
        {float_of(0x3dfe2824), "0.1241"},
        {float_of(0x3b023854), "0.001987"},
        {float_of(0x3964613e), "0.0002178"},
        {float_of(0x3224f1a5), "9.601E-09"},
        {float_of(0x2f673a30), "2.103E-10"},
        {float_of(0x5a1536c7), "1.05E+16"},
        {float_of(0x5ea265db), "5.851E+18"},
        // A tenth digit that is an exact half: to the even ninth digit.
        {1000000.125f, "1000000.12"},
        {1000000.375f, "1000000.38"},
        {2097151.875f, "2097151.88"},
        {100000.0625f, "100000.062"},
        {-100000.1875f, "-100000.188"},
        // Integers where floats stop holding every one, and beyond.
        {16777215.0f, "16777215"},
        {16777216.0f, "16777216"},
        {16777218.0f, "16777218"},
        {2147483648.0f, "2.14748365E+09"},
        {4294967296.0f, "4.2949673E+09"},
        {18446742974197923840.0f, "1.8446743E+19"},   // the largest float below 2^64
        {18446744073709551616.0f, "1.84467441E+19"},  // 2^64, where the exact arithmetic stops
        {-18446744073709551616.0f, "-1.84467441E+19"},
    };
    // Powers of ten and the floats on either side of them.
    for (int exponent = -45; exponent <= 38; ++exponent) {
        char decimal[16];
        std::snprintf(decimal, sizeof decimal, "1e%d", exponent);
        const float power = std::strtof(decimal, nullptr);
        for (float value : {power, std::nextafter(power, 0.0f), std::nextafter(power, FLT_MAX)}) {
            cases.push_back({value, nullptr});
            cases.push_back({-value, nullptr});
        }
    }
    // Every integer up to 2^24 at a stride, then every power of two.
    for (std::uint32_t n = 1; n <= (1u << 24); n += 4099) cases.push_back({static_cast<float>(n), nullptr});
    for (int exponent = -149; exponent <= 127; ++exponent) cases.push_back({std::ldexp(1.0f, exponent), nullptr});

    for (const Case& c : cases) {
        const std::string text = ours(c.value);
        EXPECT_EQ(text, context.runtime(c.value)) << "bits 0x" << std::hex << bits_of(c.value);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text) << "bits 0x" << std::hex << bits_of(c.value);
        }
    }
}

// Checks the patterns 0, stride, 2 * stride, ... below 2^32, dealt out to a
// few threads; returns how many differ, printing each thread's first few.
std::uint64_t differences(std::uint64_t stride, unsigned threads) {
    std::vector<std::uint64_t> differing(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Context context;
            for (std::uint64_t bits = t * stride; bits <= UINT32_MAX; bits += threads * stride) {
                const float value = float_of(static_cast<std::uint32_t>(bits));
                char text[qv::kFloatTextSize];
                qv::float_text(value, text);
                const char* runtime = soap_float2s(context.soap, value);
                if (std::strcmp(text, runtime) != 0 && differing[t]++ < 5)
                    std::fprintf(stderr, "bits 0x%08llx: \"%s\", the runtime \"%s\"\n",
                                 static_cast<unsigned long long>(bits), text, runtime);
            }
        });
    std::uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += differing[t];
    }
    return total;
}

TEST_F(FloatTextTest, BitPatternsMatchTheRuntime) {
    const char* every = std::getenv("QV_EVERY_FLOAT");
    if (every != nullptr && std::strcmp(every, "1") == 0) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(differences(1, 6), 0u);
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        std::printf("every float pattern checked in %.0f s\n", taken.count());
        return;
    }
    EXPECT_EQ(differences(QV_FLOAT_SWEEP_STRIDE, 1), 0u);
}

// The serialiser's bytes, element and all, captured from the context's sender.
struct Sent {
    std::string bytes;
    static int keep(struct soap* soap, const char* data, std::size_t n) {
        static_cast<Sent*>(soap->user)->bytes.append(data, n);
        return SOAP_OK;
    }
};

template <typename Write>
std::string sent(struct soap* soap, Write write) {
    Sent sent;
    soap->user = &sent;
    soap->fsend = Sent::keep;
    soap->prolog = "";  // the element alone
    EXPECT_EQ(soap_begin_send(soap), SOAP_OK);
    EXPECT_EQ(write(), SOAP_OK);
    EXPECT_EQ(soap_end_send(soap), SOAP_OK);
    return sent.bytes;
}

TEST_F(FloatTextTest, ElementIsTheRuntimesOwn) {
    struct soap* soap = context.soap;
    for (float value : {0.5f, -0.0f, 0.1f, 1e-30f, 3e38f, std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::infinity()}) {
        const std::string ours =
            sent(soap, [&] { return soap_out_xsd__float_USCOREtext(soap, "ns1:V", -1, &value, ""); });
        const std::string runtime =
            sent(soap, [&] { return soap_outfloat(soap, "ns1:V", -1, &value, "", SOAP_TYPE_xsd__float_USCOREtext); });
        EXPECT_EQ(ours, runtime);
        EXPECT_EQ(ours, "<ns1:V>" + context.runtime(value) + "</ns1:V>");
    }
    // A context given another format still gets the runtime's text.
    soap->float_format = "%.3G";
    const float value = 0.1f;
    EXPECT_EQ(sent(soap, [&] { return soap_out_xsd__float_USCOREtext(soap, "ns1:V", -1, &value, ""); }),
              "<ns1:V>0.1</ns1:V>");
}

}  // namespace
