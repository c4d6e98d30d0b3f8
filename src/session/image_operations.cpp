// SPDX-License-Identifier: MIT
#include "session/image_operations.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/image_transfer.h"
#include "session/call.h"
#include "session/call_memory.h"
#include "session/lines.h"
#include "session/reasons.h"

namespace unithid::operations {
namespace {

using image::Format;
using image::ImageResult;

thread_local std::uint32_t check_line = 0;

// The image's source: the file (opened) or the host's buffer.
struct Opened {
    std::unique_ptr<image::Source> source;
    FileProblem problem;  // why the file did not open
};

Opened open_input(const ImageInput& input) {
    Opened opened;
    if (input.path == nullptr) {
        opened.source = std::make_unique<image::MemorySource>(static_cast<const std::uint8_t*>(input.data), input.size);
        return opened;
    }
    auto file = std::make_unique<image::FileSource>(input.path);
    if (!file->open()) {
        opened.problem = file->problem();
        return opened;
    }
    opened.source = std::move(file);
    return opened;
}

// What a result says where there is no unit to hold it: one reason, the
// result, the line of an image at fault.
struct Said {
    std::int32_t result = UNITHID_OK;
    std::string reason;
    const char* fixed = nullptr;  // instead of reason, where nothing can be allocated
    int system_error = 0;
    std::uint32_t line = 0;
};

Said said(std::int32_t result, const char* text) {
    Said s;
    s.result = result;
    s.reason = text;
    return s;
}

// The format a code names ("" when it names one), AUTO settled by the
// path's extension or the buffer's content; `as_is`: a raw file is taken
// whatever its content.
std::string choose_format(std::int32_t code, image::Source& source, bool as_is, Format& format) {
    if (code < UNITHID_IMAGE_AUTO || code > UNITHID_IMAGE_ELF) return "unknown image format " + std::to_string(code);
    if (code != UNITHID_IMAGE_AUTO) {
        format = static_cast<Format>(code - UNITHID_IMAGE_RAW);
        return {};
    }
    std::uint8_t head[1024];
    std::size_t got = 0;
    const bool read = source.seek(0) && source.read(head, sizeof head, got);
    const Format content = read ? image::format_of_content(head, got) : Format::raw;
    format = source.path() != nullptr ? image::format_from_extension(source.path()) : content;
    if (source.path() == nullptr || as_is || format != Format::raw || content == Format::raw) return {};
    const char* name = image::format_title(content);
    const char* code_name = content == Format::ihex ? "ihex" : content == Format::srec ? "srec" : "elf";
    return std::string(source.name()) + ": looks like " + name + (content == Format::elf ? "" : " text") +
           "; name its format (" + code_name + "), or raw to send it as it is";
}

Said bad_image(const ImageResult& r, const char* name, Format format) {
    const image::ScanResult& s = r.scan;
    std::string text = name;
    if (s.line > 0) text += ": line " + std::to_string(s.line);
    text += ": " + s.message + " (" + image::format_title(format);
    if (!s.record.empty()) text += "; the record reads '" + s.record + "'";
    Said out = said(UNITHID_E_IMAGE, (text + ")").c_str());
    out.line = static_cast<std::uint32_t>(s.line);
    return out;
}

Said file_failed(FileStep step, const FileProblem& problem, const char* name) {
    static const char* const kSteps[] = {"use", "open", "read", "write"};
    char why[200];
    describe(why, sizeof why, problem);
    Said out;
    out.result = UNITHID_E_FILE;
    out.reason = std::string("cannot ") + kSteps[static_cast<int>(step)] + " " + name + ": " + why;
    out.system_error = problem.system_error;
    return out;
}

// How far a transfer of the image got, for a reason.
std::string progress_of(const ImageResult& r) {
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIu64 " of %" PRIu64 " bytes", r.moved, r.total);
    return text;
}

Said transfer_said(const ImageResult& r, const char* name, const char* target) {
    switch (r.end) {
        case ImageResult::End::cancelled:
            if (r.writing)
                return said(UNITHID_CANCELLED, ("cancelled after " + progress_of(r) +
                                                "; the parts before are written, none in part").c_str());
            return said(UNITHID_CANCELLED, ("cancelled after " + progress_of(r) +
                                            (target != nullptr ? std::string("; ") + target + " is as it was" : ""))
                                               .c_str());
        case ImageResult::End::differs: {
            char where[96];
            std::snprintf(where, sizeof where, " at 0x%08" PRIX32 " (unit 0x%02X, image 0x%02X)", r.at, r.unit_byte,
                          r.image_byte);
            return said(UNITHID_E_DIFFERS, (std::string("the unit's memory differs from ") + name + where).c_str());
        }
        case ImageResult::End::no_memory: return said(UNITHID_E_NO_MEMORY, "no memory for the image's buffers");
        default: break;
    }
    return said(UNITHID_OK, "");
}

// The result of an image call on `call`, its details left on the unit.
std::int32_t finish(Call& call, const ImageResult& r, const char* name, Format format, const char* target) {
    unithid_unit& unit = call.unit();
    Said s;
    switch (r.end) {
        case ImageResult::End::done: return UNITHID_OK;
        case ImageResult::End::bad_image: s = bad_image(r, name, format); break;
        case ImageResult::End::file_failed: s = file_failed(r.step, r.problem, target != nullptr ? target : name); break;
        case ImageResult::End::unit_failed: {
            char after[128];
            std::snprintf(after, sizeof after, " (after %s, in the run at 0x%08" PRIX32 ")", progress_of(r).c_str(), r.at);
            return call.fail(r.unit, after);
        }
        default: s = transfer_said(r, name, target); break;
    }
    unit.image_line = s.line;
    unit.system_error = s.system_error;
    if (r.end == ImageResult::End::differs) {
        unit.differs = true;
        unit.difference_at = r.at;
        unit.difference_unit = r.unit_byte;
        unit.difference_image = r.image_byte;
    }
    return call.fail(s.result, "%s", s.reason.c_str());
}

void forget_details(unithid_unit& unit) {
    unit.image_line = 0;
    unit.differs = false;
}

std::int32_t read_image(unithid_unit* unit, const ImageInput& input, std::int32_t format_code, std::uint32_t base,
                        bool write, bool verify) noexcept {
    const auto check = [&](Call& call) {
        forget_details(call.unit());
        if (input.path == nullptr && input.data == nullptr && input.size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "no image (the path or the data is NULL)");
        return std::int32_t{UNITHID_OK};
    };
    return on_unit(unit, Reads::memory, check, [&](Call& call) {
        Opened opened = open_input(input);
        if (!opened.source) {
            print_message(">>> Could not open %s.\n", input.path);
            const Said s = file_failed(FileStep::open, opened.problem, input.path);
            call.unit().system_error = s.system_error;
            return call.fail(s.result, "%s", s.reason.c_str());
        }
        Format format = Format::raw;
        const std::string refusal = choose_format(format_code, *opened.source, !write, format);
        if (!refusal.empty())
            return call.fail(format_code > UNITHID_IMAGE_ELF || format_code < 0 ? UNITHID_E_ARGUMENT : UNITHID_E_IMAGE,
                             "%s", refusal.c_str());
        CallMemory memory(call);
        const ImageResult r = write ? image::load_image(memory, *opened.source, format, base, verify)
                                    : image::verify_image(memory, *opened.source, format, base);
        return finish(call, r, opened.source->name(), format, nullptr);
    });
}

class WriterOutput final : public image::Output {
public:
    WriterOutput(unithid_write_fn writer, void* user) : write_(writer), user_(user) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
        return write_(user_, data, static_cast<std::uint32_t>(size)) == 0;
    }

private:
    unithid_write_fn write_;
    void* user_;
};

}  // namespace

std::uint32_t& thread_image_line() noexcept { return check_line; }

std::int32_t load_image(unithid_unit* unit, const ImageInput& input, std::int32_t format, std::uint32_t base,
                        std::int32_t flags) noexcept {
    return read_image(unit, input, format, base, true, (flags & UNITHID_VERIFY) != 0);
}

std::int32_t verify_image(unithid_unit* unit, const ImageInput& input, std::int32_t format,
                          std::uint32_t base) noexcept {
    return read_image(unit, input, format, base, false, false);
}

std::int32_t dump_image(unithid_unit* unit, const char* path, unithid_write_fn write, void* user,
                        std::int32_t format_code, std::uint32_t address, std::uint32_t size) noexcept {
    const auto check = [&](Call& call) {
        forget_details(call.unit());
        if (path == nullptr && write == nullptr)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to dump into (path and write are NULL)");
        if (format_code < UNITHID_IMAGE_AUTO || format_code > UNITHID_IMAGE_SREC)
            return call.fail(UNITHID_E_ARGUMENT, "a dump is raw, ihex or srec (format %d)", static_cast<int>(format_code));
        if (size > 0 && std::uint64_t{address} + size - 1 > 0xFFFFFFFFull)
            return call.fail(UNITHID_E_ARGUMENT, "the region of %u bytes at 0x%08X passes 0xFFFFFFFF",
                             static_cast<unsigned>(size), static_cast<unsigned>(address));
        const Format format = format_code == UNITHID_IMAGE_AUTO ? image::format_from_extension(path)
                                                                : static_cast<Format>(format_code - UNITHID_IMAGE_RAW);
        if (format == Format::elf)
            return call.fail(UNITHID_E_ARGUMENT, "%s: a dump is raw, ihex or srec, not ELF", path);
        return std::int32_t{UNITHID_OK};
    };
    return on_unit(unit, Reads::memory, check, [&](Call& call) {
        const Format format = format_code == UNITHID_IMAGE_AUTO ? image::format_from_extension(path)
                                                                : static_cast<Format>(format_code - UNITHID_IMAGE_RAW);
        CallMemory memory(call);
        WriterOutput out(write, user);
        const ImageResult r = path != nullptr ? image::dump_to_file(memory, path, format, address, size)
                                              : image::dump_image(memory, out, format, address, size, 2);
        return finish(call, r, path != nullptr ? path : "the host's writer", format, path);
    });
}

namespace {

// The check's segments to the host's callback.
void tell_segments(const std::vector<image::Segment>& segments, unithid_segment_fn segment, void* user) {
    if (segment == nullptr) return;
    for (const auto& s : segments) segment(user, s.address, s.size);
}

bool host_goes_on(void* callbacks, std::uint64_t done, std::uint64_t total) {
    const auto* c = static_cast<const CheckCallbacks*>(callbacks);
    return c->progress == nullptr || c->progress(c->user, done, total) == 0;
}

Said checked(const ImageInput& input, std::int32_t format_code, std::uint32_t base, std::int32_t flags,
             const CheckCallbacks& callbacks) {
    if (input.path == nullptr && input.data == nullptr && input.size > 0)
        return said(UNITHID_E_ARGUMENT, "no image (the path or the data is NULL)");
    Opened opened = open_input(input);
    if (!opened.source) return file_failed(FileStep::open, opened.problem, input.path);
    Format format = Format::raw;
    const std::string refusal = choose_format(format_code, *opened.source, (flags & UNITHID_VERIFY) != 0, format);
    if (!refusal.empty())
        return said(format_code > UNITHID_IMAGE_ELF || format_code < 0 ? UNITHID_E_ARGUMENT : UNITHID_E_IMAGE,
                    refusal.c_str());
    std::vector<image::Segment> segments;
    const ImageResult r = image::check_image(*opened.source, format, base, segments, host_goes_on,
                                             const_cast<CheckCallbacks*>(&callbacks));
    for (const auto& w : r.scan.warnings) print_message(">>> warning: %s: %s\n", opened.source->name(), w.c_str());
    if (r.end == ImageResult::End::cancelled)
        return said(UNITHID_CANCELLED, (std::string("cancelled while ") + opened.source->name() + " was checked").c_str());
    if (r.end == ImageResult::End::bad_image) return bad_image(r, opened.source->name(), format);
    if (r.end == ImageResult::End::file_failed) return file_failed(r.step, r.problem, opened.source->name());
    tell_segments(segments, callbacks.segment, callbacks.user);
    return said(UNITHID_OK, "");
}

}  // namespace

std::int32_t check_image(const ImageInput& input, std::int32_t format, std::uint32_t base, std::int32_t flags,
                         const CheckCallbacks& callbacks) noexcept {
    LineRoute route(callbacks.lines, callbacks.user);
    MessageRoute* const previous = route_messages(&route);
    Said s;
    try {
        s = checked(input, format, base, flags, callbacks);
    } catch (...) {
        s.result = UNITHID_E_NO_MEMORY;
        s.fixed = "the host's memory ran out";
    }
    route.finish();
    route_messages(previous);
    check_line = s.line;
    thread_system_error() = s.system_error;
    say(thread_reason(), "%s", s.fixed != nullptr ? s.fixed : s.reason.c_str());
    return s.result;
}

}  // namespace unithid::operations
