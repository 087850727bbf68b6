#include "app/design_request.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/stats.h"
#include "core/error.h"
#include "core/text.h"
#include "design/design.h"
#include "design/design_settings.h"
#include "io/harmonics_tables.h"

namespace {

const char* const kSource = "wedgeopt_tool";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The number the whole text spells, or an error naming the switch.
double whole_number(const SwitchSetting& s, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size())
        throw_error(kSource, string_printf("%s=%s is not a number: give the value in SI units (m, T, T/m^k), "
                                           "without a unit",
                                           s.key.c_str(), s.value.c_str()));
    return value;
}

// The argument text of one switch after its stricter check.
std::string checked_argument(const SwitchSetting& s) {
    const SwitchKind kind = wedgeopt_switch_kind(s.key);
    const std::string value = trimmed(s.value);
    switch (kind) {
        case SwitchKind::unknown:
            throw_error(kSource, string_printf("%s is not a design switch: use R, gfr, Br, wedges, symmetry, halfoff, "
                                               "ymidplane, midplanes, removeadjacent, thmidplane, yoval, clearance, "
                                               "iters, name, length, mur, hcj, jacobian, dipole, quad, sext, oct, dec, dodec, pN or pNs",
                                               s.key.c_str()));
        case SwitchKind::real:
            whole_number(s, value);
            return s.key + "=" + value;
        case SwitchKind::integer: {
            const double number = whole_number(s, value);
            if (!std::isfinite(number) || std::floor(number) != number)
                throw_error(kSource, string_printf("%s=%s is not a whole number", s.key.c_str(), s.value.c_str()));
            // Beyond the int range the parser clamps, and its range check
            // reports the switch.
            return s.key + "=" + string_printf("%.0f", number);
        }
        case SwitchKind::text:
            // The command line ends a value at a second "=".
            if (s.value.find('=') != std::string::npos)
                throw_error(kSource, string_printf("%s=%s: a value may not hold \"=\"", s.key.c_str(),
                                                   s.value.c_str()));
            return s.key + "=" + s.value;
    }
    return {};
}

}  // namespace

CommandLine design_request_parse(const std::vector<SwitchSetting>& switches, const MessageSink& warnings) {
    std::vector<std::string> arguments{"wedgeopt"};
    for (const SwitchSetting& s : switches) arguments.push_back(checked_argument(s));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return wedgeopt_parse(static_cast<int>(argv.size()), argv.data(), warnings);
}

MultipoleGoal design_request_goal(const CommandLine& request) {
    return MultipoleGoal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(), request.skew.get()};
}

DesignOutcome design_request_run(const CommandLine& request, const DesignJob& job) {
    DesignSettings settings = design_settings_of(request);
    settings.threads = job.threads;
    settings.output_folder = job.output_folder;
    settings.pdf = job.pdf;
    settings.drawing_title = request.switches + " - " + request.name;
    settings.sink = job.sink;
    if (job.write_files && !job.output_folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(job.output_folder, error);
        if (error)
            throw_error(kSource, string_printf("Cannot make the folder %s: %s", job.output_folder.c_str(),
                                               error.message().c_str()));
    }

    DesignOutcome outcome;
    const uint32_t orders = static_cast<uint32_t>(settings.harmonic_orders);
    outcome.normal_harmonics.reset(vector_alloc(orders));
    outcome.skew_harmonics.reset(vector_alloc(orders));
    if (job.write_files) outcome.base = design_output_path(settings, request.name + ".csv");

    const MultipoleGoal goal = design_request_goal(request);
    Magnet designed{};
    outcome.summary = halbach_design_run(goal, settings, job.write_files ? outcome.base.c_str() : nullptr, &designed,
                                         outcome.normal_harmonics.get(), outcome.skew_harmonics.get());
    outcome.magnet = OwnedMagnet(designed);
    outcome.area = Magnet_area(*outcome.magnet);
    outcome.max_radius = Magnet_maxradius(*outcome.magnet);
    outcome.round = request.yoval == 0;
    outcome.quality = field_quality(goal, outcome.normal_harmonics.get(), outcome.skew_harmonics.get(),
                                    request.reference_order);
    if (!job.write_files) return outcome;

    const double* normal = outcome.normal_harmonics.get();
    const double* skew = outcome.skew_harmonics.get();
    write_magnet_stats(goal, request.spec, request.yoval, outcome.base.c_str(), *outcome.magnet, normal, skew,
                       outcome.summary.converged ? 1 : 0, request.reference_order,
                       design_output_path(settings, settings.stats_file).c_str());
    if (outcome.round) {
        const std::string latex_path = design_output_path(settings, request.name + "_harmonics.tex");
        Harmonics_latex(normal, skew, request.reference_order, request.gfr, latex_path.c_str(), nullptr);
        const std::string csv_path = design_output_path(settings, request.name + "_harmonics.csv");
        Harmonics_csv(normal, skew, request.reference_order, request.gfr, csv_path.c_str());
    }
    return outcome;
}
