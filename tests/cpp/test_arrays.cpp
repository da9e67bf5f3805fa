// The array helpers, called through the arrayprobe module file.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "support.h"

using mexhost::Array;
using testing_support::module;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

mexhost::CallResult probe(std::vector<const mxArray*> args, const char* op, int nlhs = 1)
{
    Array name = mexhost::text(op);
    args.insert(args.begin(), name.get());
    return module("arrayprobe").call(nlhs, args);
}

double scalarOut(const mexhost::CallResult& r)
{
    EXPECT_TRUE(r.ok) << r.identifier << ": " << r.message;
    return r.ok ? mexhost::values(r.outputs[0].get())[0] : kNaN;
}

}  // namespace

TEST(IndexFunctions, ColumnMajorOffsetsIgnoreTheLastExtent)
{
    for (double last : {0.0, 7.0, -3.0}) {
        auto s = [](double v) { return mexhost::scalar(v); };
        Array i = s(2), j = s(3), d0 = s(5), d1 = s(last);
        EXPECT_EQ(scalarOut(probe({i.get(), j.get(), d0.get(), d1.get()}, "IX")), 17);
        Array a = s(1), b = s(2), c = s(3), e0 = s(4), e1 = s(5), e2 = s(last);
        EXPECT_EQ(scalarOut(probe({a.get(), b.get(), c.get(), e0.get(), e1.get(), e2.get()}, "IX3")), 69);
    }
    Array one = mexhost::scalar(1), two = mexhost::scalar(2), three = mexhost::scalar(3),
          four = mexhost::scalar(4);
    EXPECT_EQ(scalarOut(probe({one.get(), one.get(), one.get(), one.get(), two.get(), three.get(), four.get()},
                              "IX4")),
              33);
}

TEST(ParseScalar, TakesTheFirstElementOfAnyRealDouble)
{
    Array row = mexhost::matrix(1, 3, {4.5, 2, 3});
    EXPECT_EQ(scalarOut(probe({row.get()}, "parseScalar")), 4.5);
    Array cube = mexhost::array({2, 2, 2}, {-1.25});
    EXPECT_EQ(scalarOut(probe({cube.get()}, "parseScalar")), -1.25);
}

TEST(ParseScalar, RefusesEmptyAndSparseDoubles)
{
    struct Case {
        Array a;
        const char* message;
    };
    Case cases[] = {
        {mexhost::matrix(0, 0), "arg must not be empty."},
        {mexhost::matrix(0, 1), "arg must not be empty."},
        {mexhost::array({1, 2, 0}), "arg must not be empty."},
        {mexhost::sparseMatrix(1, 2, {2}), "arg must not be sparse."},  // first element 0
        {mexhost::sparseMatrix(1, 1, {3}), "arg must not be sparse."},
        {mexhost::sparseMatrix(0, 0, {}), "arg must not be sparse."},
    };
    for (const auto& c : cases) {
        auto r = probe({c.a.get()}, "parseScalar");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.identifier, "seqsweep:invalidinput");
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(ParseScalar, RefusesEveryOtherClassAndComplex)
{
    std::vector<Array> bad;
    bad.push_back(mexhost::complexArray({1, 1}, {1}, {0}));
    bad.push_back(mexhost::numeric(mxINT32_CLASS, {1, 1}));
    bad.push_back(mexhost::numeric(mxSINGLE_CLASS, {1, 1}));
    bad.push_back(mexhost::numeric(mxLOGICAL_CLASS, {1, 1}));
    bad.push_back(mexhost::text("3"));
    bad.push_back(mexhost::cell(1, 1));
    for (const auto& a : bad) {
        auto r = probe({a.get()}, "parseScalar");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.identifier, "seqsweep:invalidinput");
        EXPECT_EQ(r.message, "arg must be scalar.");
    }
}

struct ShapeCase {
    const char* what;
    std::vector<std::int32_t> dims;
    bool complex;
    mxClassID classid;
    std::int32_t e0, e1, e2;  // expected extents (e2 only for parseMatrix3)
    const char* message;      // nullptr: accepted
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.what; }

// Test names from the case descriptions.
std::string caseName(const ::testing::TestParamInfo<ShapeCase>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// An accepted array comes back whole; a refused one names the first failing test.
void expectOutcome(const ShapeCase& c, const mxArray* a, const mexhost::CallResult& result)
{
    if (!c.message) {
        ASSERT_TRUE(result.ok) << c.what << ": " << result.message;
        EXPECT_EQ(mexhost::values(result.outputs[0].get()), mexhost::values(a)) << c.what;
    } else {
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.identifier, "seqsweep:invalidinput") << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
}

class ParseMatrixCases : public ::testing::TestWithParam<ShapeCase> {};

Array build(const ShapeCase& c)
{
    if (c.complex) return mexhost::complexArray(c.dims, {}, {});
    if (c.classid != mxDOUBLE_CLASS) return mexhost::numeric(c.classid, c.dims);
    std::size_t n = 1;
    for (auto d : c.dims) n *= static_cast<std::size_t>(d);
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<double>(k) + 0.5;
    return mexhost::array(c.dims, v);
}

TEST_P(ParseMatrixCases, AcceptsOrNamesTheFirstFailingTest)
{
    const ShapeCase& c = GetParam();
    Array a = build(c);
    Array r = mexhost::scalar(c.e0), k = mexhost::scalar(c.e1);
    expectOutcome(c, a.get(), probe({a.get(), r.get(), k.get()}, "parseMatrix"));
}

const char* kMatDims = "parseMatrix: invalid num dimensions.";
const char* kMatSize = "parseMatrix: invalid size.";
const char* kNotDouble = "arg must be double.";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseMatrixCases,
    ::testing::Values(
        ShapeCase{"3-D whatever the counts", {2, 3, 4}, false, mxDOUBLE_CLASS, 2, 3, 0, kMatDims},
        ShapeCase{"3-D wildcard", {2, 3, 4}, false, mxDOUBLE_CLASS, 0, 0, 0, kMatDims},
        ShapeCase{"free rows 7x5", {7, 5}, false, mxDOUBLE_CLASS, 0, 5, 0, nullptr},
        ShapeCase{"free rows 0x5", {0, 5}, false, mxDOUBLE_CLASS, 0, 5, 0, nullptr},
        ShapeCase{"free rows 7x4", {7, 4}, false, mxDOUBLE_CLASS, 0, 5, 0, kMatSize},
        ShapeCase{"all free, empty", {0, 0}, false, mxDOUBLE_CLASS, 0, 0, 0, nullptr},
        ShapeCase{"all free, 3x9", {3, 9}, false, mxDOUBLE_CLASS, 0, 0, 0, nullptr},
        ShapeCase{"row wanted, column given", {4, 1}, false, mxDOUBLE_CLASS, 1, 4, 0, kMatSize},
        ShapeCase{"exact 1x4", {1, 4}, false, mxDOUBLE_CLASS, 1, 4, 0, nullptr},
        ShapeCase{"negative rows", {2, 2}, false, mxDOUBLE_CLASS, -2, 2, 0, kMatSize},
        ShapeCase{"negative cols", {2, 2}, false, mxDOUBLE_CLASS, 0, -1, 0, kMatSize},
        ShapeCase{"complex right shape", {2, 2}, true, mxDOUBLE_CLASS, 2, 2, 0, kNotDouble},
        ShapeCase{"single wrong shape", {2, 3, 4}, false, mxSINGLE_CLASS, 2, 2, 0, kNotDouble},
        ShapeCase{"int32", {2, 2}, false, mxINT32_CLASS, 2, 2, 0, kNotDouble},
        ShapeCase{"logical", {2, 2}, false, mxLOGICAL_CLASS, 2, 2, 0, kNotDouble},
        ShapeCase{"char", {1, 2}, false, mxCHAR_CLASS, 1, 2, 0, kNotDouble},
        ShapeCase{"cell", {2, 2}, false, mxCELL_CLASS, 2, 2, 0, kNotDouble}),
    caseName);

class ParseMatrix3Cases : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ParseMatrix3Cases, AcceptsOrNamesTheFirstFailingTest)
{
    const ShapeCase& c = GetParam();
    Array a = build(c);
    Array d0 = mexhost::scalar(c.e0), d1 = mexhost::scalar(c.e1), d2 = mexhost::scalar(c.e2);
    expectOutcome(c, a.get(), probe({a.get(), d0.get(), d1.get(), d2.get()}, "parseMatrix3"));
}

const char* k3Dims = "parseMatrix3: invalid num dimensions.";
const char* k3Size = "parseMatrix3: invalid size.";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseMatrix3Cases,
    ::testing::Values(
        ShapeCase{"3x3 for (3,3,1)", {3, 3}, false, mxDOUBLE_CLASS, 3, 3, 1, nullptr},
        ShapeCase{"3x3x2 for (3,3,1)", {3, 3, 2}, false, mxDOUBLE_CLASS, 3, 3, 1, k3Dims},
        ShapeCase{"3x3 for (3,3,2)", {3, 3}, false, mxDOUBLE_CLASS, 3, 3, 2, k3Dims},
        ShapeCase{"3x3x2 for (3,3,2)", {3, 3, 2}, false, mxDOUBLE_CLASS, 3, 3, 2, nullptr},
        ShapeCase{"3x3x3 for (3,3,2)", {3, 3, 3}, false, mxDOUBLE_CLASS, 3, 3, 2, k3Size},
        ShapeCase{"3x4x2 for (3,3,2)", {3, 4, 2}, false, mxDOUBLE_CLASS, 3, 3, 2, k3Size},
        ShapeCase{"4x3x2 for (3,3,2)", {4, 3, 2}, false, mxDOUBLE_CLASS, 3, 3, 2, k3Size},
        ShapeCase{"d2 = 0", {3, 3}, false, mxDOUBLE_CLASS, 3, 3, 0, k3Dims},
        ShapeCase{"d2 = -1", {3, 3, 2}, false, mxDOUBLE_CLASS, 3, 3, -1, k3Dims},
        ShapeCase{"4-D", {3, 3, 2, 2}, false, mxDOUBLE_CLASS, 3, 3, 2, k3Dims},
        ShapeCase{"d0 = 0 matches 0x0", {0, 0}, false, mxDOUBLE_CLASS, 0, 0, 1, nullptr},
        ShapeCase{"d0 = 0 matches 0x0x4", {0, 0, 4}, false, mxDOUBLE_CLASS, 0, 0, 4, nullptr},
        ShapeCase{"d0 = 0 is no wildcard", {2, 2}, false, mxDOUBLE_CLASS, 0, 2, 1, k3Size},
        ShapeCase{"complex", {3, 3}, true, mxDOUBLE_CLASS, 3, 3, 1, kNotDouble},
        ShapeCase{"int32 of wrong shape", {1, 1}, false, mxINT32_CLASS, 3, 3, 1, kNotDouble}),
    caseName);

TEST(Create3Dmatrix, MakesZeroFilledRealDoubleArrays)
{
    Array a = mexhost::scalar(2), b = mexhost::scalar(3), c = mexhost::scalar(4);
    auto r = probe({a.get(), b.get(), c.get()}, "create3Dmatrix");
    ASSERT_TRUE(r.ok);
    const mxArray* out = r.outputs[0].get();
    EXPECT_EQ(mexhost::dims(out), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_TRUE(mxIsDouble(out));
    EXPECT_FALSE(mxIsComplex(out));
    EXPECT_EQ(mexhost::values(out), std::vector<double>(24, 0.0));
}

namespace {

std::vector<double> logtrick(std::vector<double> v, std::int32_t len, std::int32_t count)
{
    Array values = mexhost::matrix(1, static_cast<std::int32_t>(v.size()), v);
    Array l = mexhost::scalar(len), c = mexhost::scalar(count);
    auto r = probe({values.get(), l.get(), c.get()}, "logtrick");
    EXPECT_TRUE(r.ok) << r.message;
    return r.ok ? mexhost::values(r.outputs[0].get()) : std::vector<double>();
}

// The platform's exp and log at run time, as the module calls them: the
// compiler folds calls on constants with its own correctly rounded values,
// which a platform's library need not match.
double platformLog(double x)
{
    volatile double v = x;
    return std::log(v);
}

double platformExp(double x)
{
    volatile double v = x;
    return std::exp(v);
}

}  // namespace

TEST(Logtrick, GroupsOfFiniteValues)
{
    EXPECT_TRUE(logtrick({}, 3, 0).empty());
    EXPECT_EQ(logtrick({0.1, -7.25, 1e300}, 1, 3), (std::vector<double>{0.1, -7.25, 1e300}));
    EXPECT_EQ(logtrick({0, 0}, 2, 1)[0], platformLog(2.0));
    EXPECT_EQ(logtrick({1000, 1000}, 2, 1)[0], platformLog(2.0) + 1000);
    EXPECT_EQ(logtrick({-1000, -1000}, 2, 1)[0], platformLog(2.0) + -1000);
    auto two = logtrick({1, 2, 3, 4}, 2, 2);
    EXPECT_NEAR(two[0], std::log(std::exp(1.0) + std::exp(2.0)), 1e-15);
    EXPECT_NEAR(two[1], std::log(std::exp(3.0) + std::exp(4.0)), 1e-14);
    // Exactly the two-pass order: max, then the running sum of exp(x - m).
    EXPECT_EQ(two[1], platformLog(platformExp(3.0 - 4.0) + platformExp(0.0)) + 4.0);
}

TEST(Logtrick, SpecialValuesFollowFromTheShift)
{
    struct Case {
        std::vector<double> group;
        double expected;
    };
    const Case cases[] = {{{kNaN, 1}, kNaN},      {{1, kNaN}, kNaN}, {{kInf, 1}, kNaN},
                          {{-kInf, -kInf}, kNaN}, {{-kInf, 0}, 0.0}, {{3, -kInf, 3}, 3 + platformLog(2.0)}};
    for (const auto& c : cases) {
        double got = logtrick(c.group, static_cast<std::int32_t>(c.group.size()), 1)[0];
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.expected);
    }
    auto empty = logtrick({}, 0, 3);
    ASSERT_EQ(empty.size(), 3u);
    for (double v : empty) EXPECT_EQ(v, -kInf);
}

namespace {

std::string dump(const char* op, std::vector<double> data, std::vector<double> extents)
{
    Array name = mexhost::text("A");
    Array d = mexhost::matrix(1, static_cast<std::int32_t>(data.size()), data);
    std::vector<Array> e;
    std::vector<const mxArray*> args{name.get(), d.get()};
    for (double x : extents) {
        e.push_back(mexhost::scalar(x));
        args.push_back(e.back().get());
    }
    auto r = probe(args, op, 0);
    EXPECT_TRUE(r.ok) << r.message;
    return r.printed;
}

}  // namespace

TEST(Dumps, PrintInTheirFixedFormats)
{
    EXPECT_EQ(dump("dumpMatrix", {1, 2, 3, 4, 5, 6}, {2, 3}),
              "-- A --\n1.00000 3.00000 5.00000 \n2.00000 4.00000 6.00000 \n");
    EXPECT_EQ(dump("dumpMatrix", {}, {0, 3}), "-- A --\n");
    EXPECT_EQ(dump("dumpMatrix", {}, {2, 0}), "-- A --\n\n\n");
    EXPECT_EQ(dump("dumpMatrix3", {1, 2, 3, 4, -0.5, 0.125, 7, 8}, {2, 2, 2}),
              "-- A(:,:,0) --\n1.00000 3.00000 \n2.00000 4.00000 \n"
              "-- A(:,:,1) --\n-0.50000 7.00000 \n0.12500 8.00000 \n");
    EXPECT_EQ(dump("dumpMatrix3", {1}, {1, 1, 0}), "");
    const std::vector<double> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(dump("dumpCovMatrix", nine, {3, 0}), "-- A --\n1.00000 2.00000 3.00000 \n");
    EXPECT_EQ(dump("dumpCovMatrix", nine, {3, 1}),
              "-- A --\n1.00000 4.00000 7.00000 \n2.00000 5.00000 8.00000 \n"
              "3.00000 6.00000 9.00000 \n");
    EXPECT_EQ(dump("dumpCovMatrix", nine, {3, 2}), "");
}
