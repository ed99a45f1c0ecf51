#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file_internal.h"
#include "foundation/vkosal/debug.h"

#include <mutex>
#include <optional>

namespace csw::base::file {

namespace {

constexpr std::string_view ram_prefix = "/ramfs";
constexpr char storage_folder[] = "/drv/";

/// The roots and the named mount points. The mutex is held for no call out of this file.
struct mount_registry
{
    std::mutex mutex;
    std::string internal_root = "./drv_internal";
    std::string secondary_root = "./drv_internal";
    std::string external_root = "./drv_external";
    mount_map mounts;

    std::string get(std::string mount_registry::*root)
    {
        const std::lock_guard lock(mutex);
        return this->*root;
    }

    void set(std::string mount_registry::*root, const std::string& path)
    {
        const std::lock_guard lock(mutex);
        this->*root = path;
    }

    std::optional<std::string> find(const std::string& name)
    {
        const std::lock_guard lock(mutex);
        const auto mount = mounts.find(name);
        return mount == mounts.end() ? std::nullopt : std::optional(mount->second);
    }

    mount_map snapshot()
    {
        const std::lock_guard lock(mutex);
        return mounts;
    }

    /// Edits the registry as one step, and tells its new size.
    template <typename Edit>
    void change(Edit edit)
    {
        std::unique_lock lock(mutex);
        edit(*this);
        const auto count = static_cast<int>(mounts.size());
        lock.unlock();
        VKOSAL_PRINT(LOW, "mount point  map size is :  %d ", count);
    }
};

/// Never destroyed: threads may still use files while the process exits.
mount_registry& registry()
{
    static auto* const instance = new mount_registry;
    return *instance;
}

bool begins_with(std::string_view path, std::string_view prefix)
{
    return path.substr(0, prefix.size()) == prefix;
}

const char* text_of(path_ref path)
{
    return path.c_str() ? path.c_str() : "";
}

/// The external root, or the root of the named mount as `find_root` finds it; empty for a name it does not know.
template <typename Find>
std::string map_external_path(const std::string& path, const std::string& name, Find find_root)
{
    if (name.empty())
        return registry().get(&mount_registry::external_root) + storage_folder + path;
    const std::string root = find_root(name);
    return root.empty() ? root : root + storage_folder + path;
}

} // namespace

void set_base_path(const std::string& root)
{
    registry().set(&mount_registry::internal_root, root);
}

void get_base_path(std::string& root)
{
    root = registry().get(&mount_registry::internal_root);
}

void set_secondary_base_path(const std::string& root)
{
    registry().set(&mount_registry::secondary_root, root);
}

void set_external_base_path(const std::string& root)
{
    registry().change([&](mount_registry& known) { known.mounts[""] = known.external_root = root; });
}

void update_mount_points(const mount_map& mounts)
{
    VKOSAL_PRINT(LOW, "Updating mount points ");
    create_directory(registry().get(&mount_registry::external_root));
    for (const auto& [name, root] : mounts)
        create_directory(root);
    registry().change([&](mount_registry& known) {
        known.mounts = mounts;
        known.mounts.emplace("", known.external_root);
    });
}

void forget_mount_points()
{
    registry().change([](mount_registry& known) { known.mounts.clear(); });
}

void get_mount_points(mount_map& mounts)
{
    mounts = registry().snapshot();
    VKOSAL_PRINT(LOW, "Mount points map size  %d ", static_cast<int>(mounts.size()));
}

std::string get_mount_root(const std::string& name)
{
    const auto root = registry().find(name);
    if (root)
        VKOSAL_PRINT(LOW, "Mount points exist  %s ", name.c_str());
    return root.value_or("");
}

std::string get_storage_root(mount_type type, const std::string& name)
{
    std::string root;
    if (type == MOUNT_INTERNAL)
        get_base_path(root);
    else if (type == MOUNT_EXTERNAL)
        root = get_mount_root(name);
    return root.empty() ? map_path("", type, name) : root;
}

bool same_storage(mount_type type, const std::string& name, mount_type other_type, const std::string& other_name)
{
    return type == other_type && (type != MOUNT_EXTERNAL || name == other_name);
}

bool check_mount_points(const std::string& name, mount_type type)
{
    VKOSAL_PRINT(LOW, " Check Mount points exist %s ", name.c_str());
    if (type > MOUNT_DESCRIPTOR)
        VKOSAL_PRINT(LOW, " Unsupported Mount points  %s ", name.c_str());
    return type != MOUNT_EXTERNAL || create_mount_root(name);
}

bool create_mount_root(const std::string& name)
{
    const auto root = registry().find(name);
    if (!root)
        return false;
    VKOSAL_PRINT(LOW, " Mount points exist %s ", root->c_str());
    return create_directory(*root);
}

std::string map_path(const std::string& path, mount_type type, const std::string& name)
{
    if (type == MOUNT_EXTERNAL)
        return map_external_path(path, name, get_mount_root);
    return map_path(path, type, name, {});
}

std::string map_path(const std::string& path, mount_type type, const std::string& name, const mount_map& mounts)
{
    switch (type) {
    case MOUNT_INTERNAL:
        return registry().get(&mount_registry::internal_root) + storage_folder + path;
    case MOUNT_EXTERNAL:
        return map_external_path(path, name, [&](const std::string& known) {
            const auto mount = mounts.find(known);
            return mount == mounts.end() ? std::string() : mount->second;
        });
    case MOUNT_SECONDARY:
        return registry().get(&mount_registry::secondary_root) + storage_folder + path;
    case MOUNT_RAM:
        return "/ramfs/" + path;
    case MOUNT_DESCRIPTOR:
        return {};
    }
    return "unsupported";
}

std::vector<std::string> map_on_every_storage(const std::string& path)
{
    std::vector<std::string> mapped{map_path(path, MOUNT_INTERNAL), map_path(path, MOUNT_RAM)};
    mount_map mounts;
    get_mount_points(mounts);
    for (const auto& [name, root] : mounts)
        mapped.push_back(map_path(path, MOUNT_EXTERNAL, name));
    return mapped;
}

bool escapes_root(std::string_view path)
{
    return path.find('\0') != std::string_view::npos || concat('/', path, '/').find("/../") != std::string::npos;
}

bool is_ram_path(path_ref path)
{
    return begins_with(text_of(path), ram_prefix);
}

mount_type get_mount_type(path_ref path, std::string& name)
{
    if (is_ram_path(path))
        return MOUNT_RAM;
    if (begins_with(text_of(path), registry().get(&mount_registry::internal_root)))
        return MOUNT_INTERNAL;
    if (begins_with(text_of(path), registry().get(&mount_registry::secondary_root)))
        return MOUNT_SECONDARY;
    name = find_mount_for_path(text_of(path));
    return MOUNT_EXTERNAL;
}

std::string find_mount_for_path(const std::string& path)
{
    std::string best_name;
    std::string best_root;
    for (const auto& [name, root] : registry().snapshot()) {
        if (root.size() > best_root.size() && path.find(root) != std::string::npos) {
            best_name = name;
            best_root = root;
        }
    }
    VKOSAL_PRINT(LOW, "Mount point  %s path : %s ", best_name.c_str(), best_root.c_str());
    return best_name;
}

bool is_unmounted_path(path_ref path)
{
    return find_mount_for_path(text_of(path)).empty();
}

} // namespace csw::base::file
