// Marks from outside (an assistant) can hold any number: none may crash, hang or exhaust memory.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "annotate/render.h"
#include "fixture.h"

namespace veltrane {
namespace {

// The processor time of the whole process so far, every thread together.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr float INF = std::numeric_limits<float>::infinity();
const float NaN = std::nanf("");

std::vector<Annotation> hostile_marks() {
    std::vector<Annotation> marks;
    const volatile double beyond_float = 1e39;  // becomes infinity as f32, as a JSON reader would give
    const float values[] = {float(beyond_float), -INF, NaN, 1e30f, -1e30f, 3e9f, -50, 0};
    for (float v : values) {
        const Area a{v, 10, 40, v};
        const Area b{10, v, v, -v};
        marks.push_back(Callout{a, "callout", CalloutSide::Bottom, std::nullopt});
        marks.push_back(Callout{b, "", std::nullopt, std::string("auto")});
        marks.push_back(Arrow{{v, v}, {20, 20}, std::string("label"), std::nullopt, v});
        marks.push_back(Arrow{{20, 20}, {v, 5}, std::nullopt, std::nullopt, std::nullopt});
        marks.push_back(Box{a, std::string("box"), std::nullopt, v});
        marks.push_back(Ellipse{b, std::nullopt, v});
        marks.push_back(Highlight{a, std::nullopt});
        marks.push_back(Text{v, v, "text", std::nullopt, v});
        marks.push_back(Redact{a});
        marks.push_back(Redact{b});
        marks.push_back(Line{{v, 0}, {0, v}, std::nullopt, v});
        marks.push_back(Pen{{{v, v}, {1, 2}, {v, 3}}, std::nullopt, v});
        marks.push_back(Step{v, v, std::nullopt, std::nullopt, v});
        marks.push_back(Blur{a});
        marks.push_back(Blur{b});
        marks.push_back(Spotlight{a});
    }
    return marks;
}

TEST(HostileMarksTest, ExtremeNumbersDrawWithoutFault) {
    const Image img = test::photo_fixture(320, 200);
    for (std::uint32_t reference : {0u, 320u, std::numeric_limits<std::uint32_t>::max()}) {
        auto out = render_annotations(img, hostile_marks(), reference);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, 320u);
    }
}

TEST(HostileMarksTest, HugeInputsAreBoundedInTime) {
    const Image img = test::photo_fixture(400, 300);
    std::vector<Annotation> marks;
    // A pen of a million points zigzagging far beyond the image.
    Pen pen;
    pen.points.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) pen.points.push_back({i % 2 ? -5e6f : 5e6f, float(i % 300)});
    marks.push_back(std::move(pen));
    // Texts of 4 MB: one long word, and many short words.
    marks.push_back(Text{10, 10, std::string(4'000'000, 'x'), std::nullopt, 3.0f});
    std::string words;
    for (int i = 0; i < 1'000'000; ++i) words += "ab ";
    marks.push_back(Callout{{50, 50, 20, 20}, words, std::nullopt, std::nullopt});
    marks.push_back(Arrow{{100, 100}, {200, 200}, std::string(4'000'000, '\xff'), std::nullopt, 4.0f});
    // Many labelled marks, each placed clear of all the others.
    for (int i = 0; i < 1000; ++i)
        marks.push_back(
            Callout{{float(i * 37 % 400), float(i * 53 % 300), 10, 10}, "label", std::nullopt, std::nullopt});
    // The work is bounded (the pen is thinned, the texts are cut, the labels place in a bounded
    // search): the processor time of all threads together, which a loaded machine does not
    // stretch as it does the wall clock. Unbounded, any of these inputs takes minutes.
    const double start = process_cpu_seconds();
    auto out = render_annotations(img, marks, 400);
    const double took = process_cpu_seconds() - start;
    ASSERT_TRUE(out);
    EXPECT_LT(took, 20.0) << "seconds of processor time";
}

}  // namespace
}  // namespace veltrane
