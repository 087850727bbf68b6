#include "app/design_request.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/design_outputs.h"
#include "app/report.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/locked_append.h"
#include "core/text.h"
#include "design/design.h"
#include "design/design_settings.h"
#include "design/result_material.h"
#include "halbach/block_check.h"
#include "magnet/multipole_names.h"

namespace {

const char* const kSource = "wedgeopt_tool";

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

// "R, dipole, quad, ..., pN or pNs": the design's keys, from the switch table.
std::string design_switch_list() {
    std::vector<std::string> keys;
    for (const SwitchRow* row : switches_of(kDesign)) {
        std::string key = row->key;
        if (key == "p<N>") key = "pN";
        if (key == "p<N>s") key = "pNs";
        keys.push_back(key);
    }
    std::string list;
    for (std::size_t i = 0; i < keys.size(); ++i)
        list += (i == 0 ? "" : i + 1 == keys.size() ? " or " : ", ") + keys[i];
    return list;
}

// The argument text of one switch after its stricter check.
std::string checked_argument(const SwitchSetting& s) {
    const SwitchKind kind = wedgeopt_switch_kind(s.key);
    const std::string value(trim(s.value));
    switch (kind) {
        case SwitchKind::unknown:
            throw_error(kSource, s.key + " is not a design switch: use " + design_switch_list());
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

// "wanted quadrupole" for quad= or p4=, "skew sextupole" for p6s=, "switch R" for r=: what two keys both set.
std::string setting_phrase(const std::string& key) {
    const std::string setting = wedgeopt_switch_setting(key);
    if (setting.size() < 2 || setting[0] != 'p' || setting[1] < '0' || setting[1] > '9') return "switch " + setting;
    const bool skew = setting.back() == 's';
    const int poles = std::atoi(setting.c_str() + 1);
    return std::string(skew ? "wanted skew " : "wanted ") + multipole_name(poles / 2);
}

// Appends one warning to the warning log `path` as the console logs it:
// "date time message".  An unwritable log never stops a design.
void append_warning_line(const std::string& path, const std::string& text) {
    char date[100];
    char time[100];
    platform_local_date_time(date, sizeof date, time, sizeof time);
    try {
        append_locked(path, "", std::string(date) + " " + time + " " + text + "\n", kSource);
    } catch (const WedgeoptError&) {
    }
}

}  // namespace

CommandLine design_request_parse(const std::vector<SwitchSetting>& switches, const MessageSink& warnings) {
    std::vector<std::string> arguments{"wedgeopt"};
    for (const SwitchSetting& s : switches) arguments.push_back(checked_argument(s));
    // Two keys of one setting (quad= and p4=, R= and r=): the command line
    // takes the last, a request given as a set of keys has no last one.
    for (std::size_t i = 0; i < switches.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (wedgeopt_switch_setting(switches[i].key) == wedgeopt_switch_setting(switches[j].key))
                throw_error(kSource, string_printf("%s=%s and %s=%s set the same %s: give one of them",
                                                   switches[j].key.c_str(), switches[j].value.c_str(),
                                                   switches[i].key.c_str(), switches[i].value.c_str(),
                                                   setting_phrase(switches[i].key).c_str()));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return wedgeopt_parse(static_cast<int>(argv.size()), argv.data(), warnings);
}

MultipoleGoal design_request_goal(const CommandLine& request) {
    return MultipoleGoal{MultipoleGoal_field, Point{0.0, 0.0}, request.gfr, request.normal.get(), request.skew.get()};
}

Material design_request_material(const CommandLine& request) {
    return Material{.mur = request.settings.mur,
                    .hcj = request.settings.hcj,
                    .temp = request.settings.temp,
                    .alpha_br = request.settings.alpha_br,
                    .beta_hcj = request.settings.beta_hcj};
}

std::string design_temperature_line(const CommandLine& request) {
    const Material material = design_request_material(request);
    if (material.temp == kReferenceTemperature) return "";
    std::string line = string_printf("Temperature: %g C: Br %g -> %.6g T (alpha_br=%g %%/K)", material.temp,
                                     request.spec.Br, request.spec.Br * Material_br_scale(material), material.alpha_br);
    if (material.hcj > 0)
        line += string_printf("; hcj %g -> %.6g kA/m (beta_hcj=%g %%/K)", material.hcj, Material_hcj_at_temp(material),
                              material.beta_hcj);
    return line + "\n";
}

std::string design_verdict_line(const CommandLine& request, const MultipoleGoal& goal, const DesignSummary& summary,
                                const double* normal, const double* skew) {
    static const char* const kUnits[] = {"T", "T/m", "T/m^2", "T/m^3", "T/m^4", "T/m^5"};
    const int k = request.reference_order;
    const double wanted = request.reference_skew ? request.skew[k] : request.normal[k];
    std::string line = string_printf("%s: %s%s %g %s", summary.converged ? "Converged" : "Not converged",
                                     request.reference_skew ? "skew " : "", multipole_name(k + 1).c_str(), wanted,
                                     k < 6 ? kUnits[k] : string_printf("T/m^%d", k).c_str());
    // A request above 90 % of what the material gives at R needs a ring
    // many times the aperture (or none reaches it): the verdict says so.
    const std::string limit =
        summary.material_fraction > 0.9
            ? string_printf("; near the material's limit: the request takes %.0f %% of the field an ideal ring of "
                            "Br = %g T and infinite outer radius gives at R = %g mm",
                            100.0 * summary.material_fraction,
                            request.spec.Br * Material_br_scale(design_request_material(request)),
                            request.spec.R * 1000) +
                  (request.settings.temp != kReferenceTemperature ? string_printf(" (Br at %g C)", request.settings.temp) : "")
            : std::string();
    if (request.yoval > 0)
        return line + string_printf(" within %.2g on %ld goal circles of radius %g mm along the good field region; "
                                    "largest harmonic error %.2g T",
                                    summary.final_requested_error, design_goal_circle_count(request.gfr, request.yoval),
                                    0.4 * request.yoval * 1000, summary.final_error) +
               limit + "\n";
    const FieldQuality quality = field_quality(goal, normal, skew, k, request.reference_skew);
    line += string_printf(" within %.2g", std::fabs(quality.strength_error));
    if (quality.worst_unwanted_order >= 0)
        line += string_printf("; worst unwanted %s%s %.3g units", quality.worst_unwanted_skew ? "skew " : "",
                              multipole_name(quality.worst_unwanted_order + 1).c_str(),
                              quality.worst_unwanted_units);
    return line + string_printf(" at r = %g mm", request.gfr * 1000) + limit + "\n";
}

DesignOutcome design_request_run(const CommandLine& request, const DesignJob& job) {
    require_wanted_field(request);
    DesignSettings settings = design_settings_of(request);
    // The ring is designed at its working temperature: every block's
    // remanence is Br(T) = Br (1 + alpha_br/100 (T - 20)), and working
    // points are judged against Hcj(T).  At 20 C both factors are exactly 1.
    const Material material_request = design_request_material(request);
    const double br_scale = Material_br_scale(material_request);
    settings.geometry.spec.Br *= br_scale;
    settings.hcj = Material_hcj_at_temp(material_request);
    settings.threads = job.threads;
    settings.cancel = job.cancel;
    settings.output_folder = job.output_folder;
    settings.pdf = job.pdf;
    settings.drawing_title = request.switches + " - " + request.name;
    settings.sink = job.sink;
    if (job.log_warnings && job.write_files) {
        const std::string log = design_output_path(settings, settings.log_file);
        settings.sink = [log, sink = job.sink](MessageKind kind, const char* source, const std::string& text) {
            if (kind == MessageKind::warning) append_warning_line(log, text);
            if (sink) sink(kind, source, text);
        };
    }
    if (job.write_files) {
        if (!job.output_folder.empty()) {
            std::error_code error;
            std::filesystem::create_directories(job.output_folder, error);
            if (error)
                throw_error(kSource, string_printf("Cannot make the folder %s: %s", job.output_folder.c_str(),
                                                   error.message().c_str()));
        }
        check_design_outputs(request, settings);
        if (job.log_warnings)
            for (const std::string& text : job.request_warnings)
                append_warning_line(design_output_path(settings, settings.log_file), text);
    }

    DesignOutcome outcome;
    const uint32_t orders = static_cast<uint32_t>(settings.harmonic_orders);
    outcome.normal_harmonics.reset(vector_alloc(orders));
    outcome.skew_harmonics.reset(vector_alloc(orders));
    const MultipoleGoal goal = design_request_goal(request);
    Magnet designed{};
    // The field of the blocks at mu_r (the magnet itself at mu_r = 1) for the
    // midplane table, and the working points for the drawing.
    PermeableResult field;
    outcome.summary = halbach_design_run(goal, settings, nullptr, &designed, outcome.normal_harmonics.get(),
                                         outcome.skew_harmonics.get(), &field);
    outcome.magnet = OwnedMagnet(designed);
    // The field, harmonics and working points are those at temp; the block
    // table (and every writer of blocks) keeps the remanence at 20 C, which
    // the readers scale again by the temperature recorded in the JSON.
    if (br_scale != 1.0) outcome.magnet = Magnet_remanence_scaled(*outcome.magnet, 1.0 / br_scale);
    const double* normal = outcome.normal_harmonics.get();
    const double* skew = outcome.skew_harmonics.get();
    outcome.area = Magnet_area(*outcome.magnet);
    outcome.max_radius = Magnet_maxradius(*outcome.magnet);
    outcome.round = request.yoval == 0;
    outcome.quality = field_quality(goal, normal, skew, request.reference_order, request.reference_skew);
    outcome.verdict = design_verdict_line(request, goal, outcome.summary, normal, skew);
    if (!job.write_files) return outcome;

    ResultMaterial material = design_result_material(settings, field, outcome.summary);
    // The midplane table samples the field at temp, not the table's blocks.
    if (br_scale != 1.0) material.field_magnet = &*field.magnet;
    write_design_outputs(
        DesignOutputs{request, settings, goal, *outcome.magnet, normal, skew, outcome.summary, material});
    outcome.base = design_output_path(settings, request.name + ".csv");
    return outcome;
}
