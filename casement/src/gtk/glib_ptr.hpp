// Owners of GLib references, so that no code path forgets (or repeats) an unref: GObject
// references (strong and weak), GError, texts allocated by GLib, GUri, GBytes, GHashTable,
// lists of objects.
// Each owner takes over a reference the caller already holds ("transfer full"); a borrowed
// pointer is never put into one (use ref() to take a reference of its own).
#pragma once

#include <glib-object.h>

#include <memory>

namespace casement::gtk {

// Calls `Free` on a non-null pointer.
template <auto Free>
struct GFreeFn {
    template <class T>
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

template <class T, auto Free>
using GOwned = std::unique_ptr<T, GFreeFn<Free>>;

// One reference to a GObject of any class (WebKitWebView, GdkPixbuf, GInputStream, ...).
template <class T>
using GObjectPtr = GOwned<T, g_object_unref>;

// A GObjectPtr holding a new reference of its own to a borrowed `object`.
template <class T>
GObjectPtr<T> ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

using GCharPtr = GOwned<gchar, g_free>;
using GUriPtr = GOwned<GUri, g_uri_unref>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GHashTablePtr = GOwned<GHashTable, g_hash_table_unref>;

inline void free_object_list(GSList* list) {
    g_slist_free_full(list, g_object_unref);
}
// A list that owns a reference to each of its objects.
using GObjectSListPtr = GOwned<GSList, free_object_list>;
// A list that owns its links only (its elements are borrowed).
using GListPtr = GOwned<GList, g_list_free>;

// A weak reference to a GObject: it does not keep the object alive; lock() gives a reference
// of its own while the object exists, else nothing.
template <class T>
class GWeakPtr {
  public:
    explicit GWeakPtr(T* object) { g_weak_ref_init(&ref_, object); }
    GWeakPtr(const GWeakPtr&) = delete;
    GWeakPtr& operator=(const GWeakPtr&) = delete;
    ~GWeakPtr() { g_weak_ref_clear(&ref_); }

    GObjectPtr<T> lock() const { return GObjectPtr<T>(static_cast<T*>(g_weak_ref_get(&ref_))); }

  private:
    mutable GWeakRef ref_;
};

// An error that a GLib call reports through a GError** argument:
//   GErrorPtr error;
//   if (!g_something(..., error.out())) use(error.message_or("unknown error"));
class GErrorPtr {
  public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { reset(); }

    // For the call's GError** argument; drops an error held from an earlier call.
    GError** out() {
        reset();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    // The error's message, or `fallback` when the call set none.
    const char* message_or(const char* fallback) const {
        return error_ && error_->message ? error_->message : fallback;
    }
    void reset() { g_clear_error(&error_); }

  private:
    GError* error_ = nullptr;
};

}  // namespace casement::gtk
