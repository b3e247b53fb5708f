// Commands of the module "image": images made from pixels, from PNG bytes
// or from a PNG file, held by the calling document as resources, and read
// back. An image goes with its document or through `resources.close`.

#include "shell/bridge/commands.h"
#include "shell/bridge/image.h"
#include "shell/core/app_core.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::shell::bridge {

Result<Image> make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
{
    if (width == 0 || height == 0)
        return command_error("an image needs a width and a height of at least 1");
    if (width > max_image_side || height > max_image_side || std::size_t(width) * height * 4 > max_image_bytes)
        return command_error("the image is larger than " + std::to_string(max_image_side) + " pixels a side or 16 MiB of pixels");
    if (rgba.size() != std::size_t(width) * height * 4)
        return command_error("an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs "
            + std::to_string(std::size_t(width) * height * 4) + " bytes of RGBA, not " + std::to_string(rgba.size()));
    return Image(width, height, std::move(rgba));
}

Result<Image> decode_png(std::span<std::uint8_t const> bytes)
{
    // libpng's simplified reader: it checks the signature, every chunk's
    // CRC and the stream, and reports failures in `message`.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return command_error(std::string("not a PNG image: ") + image.message);
    if (image.width == 0 || image.height == 0 || image.width > max_image_side || image.height > max_image_side
        || std::size_t(image.width) * image.height * 4 > max_image_bytes) {
        png_image_free(&image);
        return command_error("the image is larger than " + std::to_string(max_image_side) + " pixels a side or 16 MiB of pixels");
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return command_error("not a PNG image: " + message);
    }
    return Image(image.width, image.height, std::move(rgba));
}

Result<Image> read_image_file(std::string const& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return command_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return command_error(path + " is not a file");
    }
    if (static_cast<std::uint64_t>(status.st_size) > max_image_file_size) {
        close(fd);
        return command_error(path + " is larger than 16 MiB");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(done);
    return decode_png(bytes);
}

namespace {

using Json = nlohmann::json;

Answer hold(Invocation const& call, Result<Image> image)
{
    if (!image.ok())
        return image.release_error();
    VOSTREL_BRIDGE_TRY(id, call.bridge.add_resource(call.window, call.document, std::make_shared<Image>(image.release_value())));
    return Json(id);
}

Answer new_image(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(width, args.integer("width", 1, max_image_side));
    VOSTREL_BRIDGE_TRY(height, args.integer("height", 1, max_image_side));
    VOSTREL_BRIDGE_TRY(rgba, args.bytes("rgba"));
    return hold(call, make_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgba)));
}

Answer from_bytes(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(bytes, args.bytes("bytes"));
    return hold(call, decode_png(bytes));
}

// Reading and decoding a file may take a while: it runs on the task runtime,
// and the answer comes when the image is held.
void from_path(Invocation const& call, PageReply const& reply)
{
    Args args(call);
    auto path = args.string("path");
    if (!path.ok()) {
        reply.answer(PageAnswer::error(path.error().message));
        return;
    }
    if (!path->starts_with('/')) {
        reply.answer(PageAnswer::error(args.invalid("`path` must be an absolute path").message));
        return;
    }
    auto tracked = call.bridge.track(reply);
    if (!tracked) {
        reply.answer(PageAnswer::error("too many calls in flight"));
        return;
    }
    std::weak_ptr<AppCore> weak_core = call.core.weak_from_this();
    std::weak_ptr<Bridge> weak_bridge = call.bridge.weak_from_this();
    call.core.runtime().spawn([weak_core, weak_bridge, window = call.window, document = call.document, path = path.release_value(),
                                  answer = *tracked]() mutable {
        auto image = read_image_file(path);
        auto core = weak_core.lock();
        if (!core)
            return;
        core->run_on_main_thread([weak_bridge, window, document, image = std::move(image), answer]() mutable {
            auto bridge = weak_bridge.lock();
            if (!bridge)
                return;
            if (!image.ok()) {
                answer.answer(PageAnswer::error(image.error().message));
                return;
            }
            auto id = bridge->add_resource(window, document, std::make_shared<Image>(image.release_value()));
            answer.answer(id.ok() ? PageAnswer::value(std::to_string(id.value())) : PageAnswer::error(id.error().message));
        });
    });
}

Result<std::shared_ptr<Image>> image_argument(Invocation const& call, Args const& args)
{
    VOSTREL_BRIDGE_TRY(id, args.integer("rid", 0, UINT32_MAX));
    auto image = std::dynamic_pointer_cast<Image>(call.bridge.resource(call.window, call.document, static_cast<std::uint32_t>(id)));
    if (!image)
        return command_error("no image with the id " + std::to_string(id));
    return image;
}

Answer rgba(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(image, image_argument(call, args));
    return Json(image->rgba());
}

Answer size(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(image, image_argument(call, args));
    return Json { { "width", image->width() }, { "height", image->height() } };
}

constexpr std::array handlers {
    CommandHandler { "from_bytes", answer_now<from_bytes> },
    CommandHandler { "from_path", from_path },
    CommandHandler { "new", answer_now<new_image> },
    CommandHandler { "rgba", answer_now<rgba> },
    CommandHandler { "size", answer_now<size> },
};

}

std::span<CommandHandler const> image_handlers()
{
    return handlers;
}

}
