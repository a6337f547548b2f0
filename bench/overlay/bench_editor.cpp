// The editor's speed: a pointer move while drawing, the marks texture's picture after a change
// (1920 × 1080 and 5120 × 2880 selections), how often a moved mark is drawn again at 5120 × 2880,
// and what the worker hand-offs cost the main thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "overlay/actions.h"
#include "overlay/final_image.h"
#include "overlay/overlay.h"
#include "overlay/selection.h"

namespace {

using namespace veltrane;

std::unique_ptr<OverlayApp> make_app(std::uint32_t w, std::uint32_t h) {
    auto app = std::make_unique<OverlayApp>();
    app->services = OverlayServices{};
    app->services.spawn_window_list = [](auto, auto, auto) {};
    Image img(w, h);
    std::uint32_t state = 7;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = img.pixel(0, y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            state = state * 1664525u + 1013904223u;
            p[0] = std::uint8_t(x / 9 + (state >> 29));
            p[1] = std::uint8_t(y / 7);
            p[2] = std::uint8_t((x + y) / 31);
            p[3] = 255;
        }
    }
    app->screenshot = std::move(img);
    // A window of the display's size in points.
    app->screen_rect = Rect{{0, 0}, {float(w), float(h)}};
    app->selection = app->screen_rect;
    return app;
}

// What a user leaves on a screenshot: boxes, arrows, labels, a pen stroke, steps, a highlight
// and a pixelated area, spread over the picture.
void add_marks(OverlayApp& app) {
    const float w = float(app.screenshot->width), h = float(app.screenshot->height);
    std::vector<Annotation> m;
    m.push_back(Highlight{{w * 0.1f, h * 0.1f, w * 0.3f, h * 0.05f}, std::nullopt});
    m.push_back(Redact{{w * 0.6f, h * 0.7f, w * 0.25f, h * 0.1f}});
    m.push_back(Box{{w * 0.2f, h * 0.3f, w * 0.3f, h * 0.2f}, std::nullopt, std::string("red"), std::nullopt});
    m.push_back(Ellipse{{w * 0.55f, h * 0.2f, w * 0.2f, h * 0.15f}, std::nullopt, std::nullopt});
    m.push_back(Arrow{{w * 0.8f, h * 0.1f}, {w * 0.6f, h * 0.3f}, std::nullopt, std::nullopt, std::nullopt});
    m.push_back(Text{w * 0.3f, h * 0.6f, "Click here", std::nullopt, std::nullopt});
    Pen pen;
    for (int i = 0; i < 200; ++i) pen.points.push_back({w * (0.1f + 0.003f * i), h * (0.8f + 0.05f * std::sin(i * 0.1f))});
    m.push_back(std::move(pen));
    for (int i = 0; i < 3; ++i) m.push_back(Step{w * (0.4f + 0.05f * i), h * 0.5f, std::uint32_t(i + 1)});
    app.editor.document = MarkDocument(std::move(m));
}

// A pointer move of a pen stroke: the drag machine and the stroke, per move.
void BM_PenPointerMove_1080p(benchmark::State& state) {
    auto app = make_app(1920, 1080);
    app->editor.tools.tool = Tool::Pen;
    pointer_event(*app, {PointerEvent::Kind::Press, {100, 100}});
    float x = 100;
    for (auto _ : state) {
        x = x > 1800 ? 100 : x + 2;
        pointer_event(*app, {PointerEvent::Kind::Move, {x, 100 + 50 * std::sin(x / 50)}});
        if (app->editor.in_progress.stroke_points.size() > 4000) app->editor.in_progress.stroke_points.resize(1);
    }
}
BENCHMARK(BM_PenPointerMove_1080p);

// The marks texture's picture after a change: the crop with every mark, at full resolution.
void BM_MarksTexture(benchmark::State& state) {
    auto app = make_app(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    add_marks(*app);
    for (auto _ : state) {
        auto img = render_marked_crop(*app);
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_MarksTexture)->Args({1920, 1080})->Args({5120, 2880})->Unit(benchmark::kMillisecond)->UseRealTime();

// Moving a mark on a whole 5120 × 2880 selection: a move every 16 ms for two seconds, the
// renderer taking the newest; pictures finished per second.
void BM_MoveMarkRate_5K(benchmark::State& state) {
    auto app = make_app(5120, 2880);
    add_marks(*app);
    const Image* shot = &*app->screenshot;
    for (auto _ : state) {
        MarksRenderer renderer;
        int finished = 0;
        const auto start = std::chrono::steady_clock::now();
        float dx = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            app->editor.document.replace(2, offset_annotation(app->editor.document.marks()[2], dx += 3, 0));
            renderer.submit([shot, scr = app->screen_rect, sel = app->selection, marks = app->editor.document.marks()] {
                return render_marked_crop(*shot, scr, sel, marks);
            });
            if (renderer.take()) ++finished;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        renderer.wait_idle();
        if (renderer.take()) ++finished;
        state.counters["pictures_per_s"] = finished / 2.0;
    }
}
BENCHMARK(BM_MoveMarkRate_5K)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main thread's part of starting the workers at 5120 × 2880: Read text (the crop) and
// Upload (the crop for the worker that composes).
void BM_HandOff_5K(benchmark::State& state) {
    auto app = make_app(5120, 2880);
    add_marks(*app);
    app->editor.services.run_detached = [](std::function<void()>) {};
    app->editor.services.load_config = [] { return Result<Config>(Config{.quick_note_seen = true}); };
    WindowControl window;
    const OverlayAction action = state.range(0) ? OverlayAction::Upload : OverlayAction::ReadText;
    for (auto _ : state) {
        app->editor.shown.panel = panel::Editing{};
        app->editor.this_frame.action = action;
        run_action(*app, window);
    }
    state.SetLabel(action == OverlayAction::Upload ? "upload" : "read text");
}
BENCHMARK(BM_HandOff_5K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Taking a worker's result in: the panel follows on the next frame.
void BM_Intake(benchmark::State& state) {
    auto app = make_app(64, 64);
    WindowControl window;
    for (auto _ : state) {
        auto slot = make_slot<UploadOutcome>();
        slot->put(UploadDelivery{UploadResult{"https://vel.to/x", true}, true});
        app->editor.shown.panel = panel::Uploading{slot};
        take_worker_results(*app, window);
    }
}
BENCHMARK(BM_Intake);

}  // namespace

BENCHMARK_MAIN();
