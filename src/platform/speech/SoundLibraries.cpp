// The sound libraries (PulseAudio's client, libsndfile, soxr) are loaded the first time one of
// their functions is called, not with the program: together with their codecs they are a
// quarter of the libraries the window's process maps, and loading them before main had the
// window appear some 3 ms later. The first call is the device list, asked for on a thread of
// its own while the window comes up, so the loading is off the window's thread as well.
//
// Each function below stands for the library's own under the same name and declaration (the
// headers declare them, so a signature that differs does not compile) and calls it through an
// address looked up once. Only functions this program calls are here; a new call into one of
// the libraries fails to link until its line is added.

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>
#include <sndfile.h>
#include <soxr.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Routes the program's calls into three shared libraries through addresses found at run time. A
// forwarder made by TALVIRA_FORWARD passes its own cache slot to addressOf, which returns the
// cached address or else opens the library once, looks the function up and fills the slot; the
// forwarder then calls that address with its arguments unchanged. Forwarders share one handle per
// library but no slots, so each function is looked up on its own first call. The enumerators index
// the table in loaded(), so their order must match the order of the names there.
enum class Library { Pulse, SoundFile, Resampler };

// One library's load state. The once_flag makes this type neither copyable nor movable, so it has
// to be built in place, as the array in loaded() does.
struct Loaded {
    explicit Loaded(const char* name) : soname(name) {}
    const char* soname;
    // Written only inside the call_once on once, and read only after that call has returned, so it
    // needs no lock of its own. It is never closed: the addresses cached in the forwarders point
    // into the library and would dangle.
    void* handle = nullptr;
    std::once_flag once;
};

// Being local to the function, the table is built on first use, even when a forwarder is called
// while other static objects are still being initialised, and the language makes that construction
// thread-safe.
Loaded& loaded(Library library) {
    // In the order of Library: Pulse is 0, SoundFile 1, Resampler 2. A new library needs its
    // enumerator and its entry at the same position, or functions would be looked up in the wrong
    // library.
    static Loaded libraries[] = {Loaded("libpulse.so.0"), Loaded("libsndfile.so.1"),
                                 Loaded("libsoxr.so.0")};
    return libraries[static_cast<int>(library)];
}

// A library that cannot be loaded or lacks a function is a broken installation, which the
// dynamic loader met the same way when the program was linked to it: the program cannot go on.
[[noreturn]] void cannotLoad(const char* soname, const char* why) {
    // dlerror returns null when it has no error to report, and a null pointer must not reach %s.
    std::fprintf(stderr, "talvira: error while loading %s: %s\n", soname, why ? why : "");
    // Ends the process from whichever thread made the call, without running static destructors or
    // atexit handlers, which could themselves use the library that failed to load. The message is
    // already out, as stderr is unbuffered. Since this never returns, addressOf can go on with a
    // handle and an address that are not null.
    std::_Exit(127);
}

// Returns the address of name in library, never null. known is the calling forwarder's own slot
// and has to be used with that one name only, because a filled slot is returned without looking at
// the name again.
void* addressOf(std::atomic<void*>& known, Library library, const char* name) {
    // The usual path after the first call: one atomic load, with no lock and no lookup. The
    // acquire pairs with the release store below, so a thread that sees the address also sees the
    // memory written while the library was being loaded.
    if (void* address = known.load(std::memory_order_acquire))
        return address;
    Loaded& lib = loaded(library);
    // When several threads make their first calls into one library together, one of them loads it
    // and the others wait here until the handle is set. Different libraries have different flags
    // and do not hold each other up.
    std::call_once(lib.once, [&lib] {
        // RTLD_NOW resolves the library's symbols at once, so a missing one is reported here with
        // its reason and not in the middle of some later call. RTLD_LOCAL keeps the library's
        // symbols out of the lookups of libraries loaded afterwards.
        lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle)
            cannotLoad(lib.soname, dlerror());
    });
    // The search has to start from the library's handle. This program defines functions under the
    // same names, and a search of the global scope could find the forwarder itself, which would
    // then call itself without end. Two threads may both get here for one function; they find the
    // same address, and storing it twice does no harm.
    void* address = dlsym(lib.handle, name);
    if (!address)
        cannotLoad(lib.soname, dlerror());
    known.store(address, std::memory_order_release);
    return address;
}

} // namespace

// Parameters and arguments are passed in their own parentheses, so that their commas don't split
// the macro's arguments and they can be pasted in as they stand. With (Pulse, void,
// pa_context_unref, (pa_context *c), (c)) the body looks up "pa_context_unref" in Library::Pulse,
// casts the address to void (*)(pa_context *) and calls it with (c). decltype takes the pointer
// type from the function's own declaration, so the cast cannot drift from the signature. The
// argument list is not tied to the parameter list: swapping two arguments of the same type would
// still compile. The static slot starts out null, which addressOf takes as not yet looked up.
#define TALVIRA_FORWARD(library, result, name, parameters, arguments)                              \
    extern "C" result name parameters {                                                            \
        static std::atomic<void*> known;                                                           \
        return reinterpret_cast<decltype(&name)>(addressOf(known, Library::library, #name))        \
            arguments;                                                                             \
    }

// clang-format off
TALVIRA_FORWARD(Pulse, int, pa_context_connect, (pa_context *c, const char *server, pa_context_flags_t flags, const pa_spawn_api *api), (c, server, flags, api))
TALVIRA_FORWARD(Pulse, void, pa_context_disconnect, (pa_context *c), (c))
TALVIRA_FORWARD(Pulse, int, pa_context_errno, (const pa_context *c), (c))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_context_get_server_info, (pa_context *c, pa_server_info_cb_t cb, void *userdata), (c, cb, userdata))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_context_get_sink_info_list, (pa_context *c, pa_sink_info_cb_t cb, void *userdata), (c, cb, userdata))
TALVIRA_FORWARD(Pulse, pa_context_state_t, pa_context_get_state, (const pa_context *c), (c))
TALVIRA_FORWARD(Pulse, pa_context *, pa_context_new_with_proplist, (pa_mainloop_api *mainloop, const char *name, const pa_proplist *proplist), (mainloop, name, proplist))
TALVIRA_FORWARD(Pulse, void, pa_context_set_state_callback, (pa_context *c, pa_context_notify_cb_t cb, void *userdata), (c, cb, userdata))
TALVIRA_FORWARD(Pulse, void, pa_context_unref, (pa_context *c), (c))
TALVIRA_FORWARD(Pulse, size_t, pa_frame_size, (const pa_sample_spec *spec), (spec))
TALVIRA_FORWARD(Pulse, struct timeval *, pa_gettimeofday, (struct timeval *tv), (tv))
TALVIRA_FORWARD(Pulse, void, pa_mainloop_free, (pa_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, pa_mainloop_api *, pa_mainloop_get_api, (pa_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, int, pa_mainloop_iterate, (pa_mainloop *m, int block, int *retval), (m, block, retval))
TALVIRA_FORWARD(Pulse, pa_mainloop *, pa_mainloop_new, (), ())
TALVIRA_FORWARD(Pulse, void, pa_operation_cancel, (pa_operation *o), (o))
TALVIRA_FORWARD(Pulse, pa_operation_state_t, pa_operation_get_state, (const pa_operation *o), (o))
TALVIRA_FORWARD(Pulse, void, pa_operation_unref, (pa_operation *o), (o))
TALVIRA_FORWARD(Pulse, void, pa_proplist_free, (pa_proplist *p), (p))
TALVIRA_FORWARD(Pulse, pa_proplist *, pa_proplist_new, (), ())
TALVIRA_FORWARD(Pulse, int, pa_proplist_sets, (pa_proplist *p, const char *key, const char *value), (p, key, value))
TALVIRA_FORWARD(Pulse, int, pa_sample_spec_valid, (const pa_sample_spec *spec), (spec))
TALVIRA_FORWARD(Pulse, int, pa_stream_connect_playback, (pa_stream *s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags, const pa_cvolume *volume, pa_stream *sync_stream), (s, dev, attr, flags, volume, sync_stream))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_stream_cork, (pa_stream *s, int b, pa_stream_success_cb_t cb, void *userdata), (s, b, cb, userdata))
TALVIRA_FORWARD(Pulse, int, pa_stream_disconnect, (pa_stream *s), (s))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_stream_drain, (pa_stream *s, pa_stream_success_cb_t cb, void *userdata), (s, cb, userdata))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_stream_flush, (pa_stream *s, pa_stream_success_cb_t cb, void *userdata), (s, cb, userdata))
TALVIRA_FORWARD(Pulse, pa_context *, pa_stream_get_context, (const pa_stream *p), (p))
TALVIRA_FORWARD(Pulse, const pa_sample_spec *, pa_stream_get_sample_spec, (pa_stream *s), (s))
TALVIRA_FORWARD(Pulse, pa_stream_state_t, pa_stream_get_state, (const pa_stream *p), (p))
TALVIRA_FORWARD(Pulse, int, pa_stream_get_time, (pa_stream *s, pa_usec_t *r_usec), (s, r_usec))
TALVIRA_FORWARD(Pulse, const pa_timing_info *, pa_stream_get_timing_info, (pa_stream *s), (s))
TALVIRA_FORWARD(Pulse, int64_t, pa_stream_get_underflow_index, (const pa_stream *p), (p))
TALVIRA_FORWARD(Pulse, pa_stream *, pa_stream_new_with_proplist, (pa_context *c, const char *name, const pa_sample_spec *ss, const pa_channel_map *map, pa_proplist *p), (c, name, ss, map, p))
TALVIRA_FORWARD(Pulse, void, pa_stream_set_state_callback, (pa_stream *s, pa_stream_notify_cb_t cb, void *userdata), (s, cb, userdata))
TALVIRA_FORWARD(Pulse, void, pa_stream_set_underflow_callback, (pa_stream *p, pa_stream_notify_cb_t cb, void *userdata), (p, cb, userdata))
TALVIRA_FORWARD(Pulse, void, pa_stream_set_write_callback, (pa_stream *p, pa_stream_request_cb_t cb, void *userdata), (p, cb, userdata))
TALVIRA_FORWARD(Pulse, void, pa_stream_unref, (pa_stream *s), (s))
TALVIRA_FORWARD(Pulse, pa_operation *, pa_stream_update_timing_info, (pa_stream *p, pa_stream_success_cb_t cb, void *userdata), (p, cb, userdata))
TALVIRA_FORWARD(Pulse, size_t, pa_stream_writable_size, (const pa_stream *p), (p))
TALVIRA_FORWARD(Pulse, int, pa_stream_write, (pa_stream *p, const void *data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek), (p, data, nbytes, free_cb, offset, seek))
TALVIRA_FORWARD(Pulse, const char *, pa_strerror, (int error), (error))
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_free, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, pa_mainloop_api *, pa_threaded_mainloop_get_api, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, int, pa_threaded_mainloop_in_thread, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_lock, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, pa_threaded_mainloop *, pa_threaded_mainloop_new, (), ())
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_signal, (pa_threaded_mainloop *m, int wait_for_accept), (m, wait_for_accept))
TALVIRA_FORWARD(Pulse, int, pa_threaded_mainloop_start, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_stop, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, void, pa_threaded_mainloop_wait, (pa_threaded_mainloop *m), (m))
TALVIRA_FORWARD(Pulse, struct timeval *, pa_timeval_add, (struct timeval *tv, pa_usec_t v), (tv, v))
TALVIRA_FORWARD(Pulse, size_t, pa_usec_to_bytes, (pa_usec_t t, const pa_sample_spec *spec), (t, spec))
TALVIRA_FORWARD(SoundFile, int, sf_close, (SNDFILE *sndfile), (sndfile))
TALVIRA_FORWARD(SoundFile, SNDFILE *, sf_open_virtual, (SF_VIRTUAL_IO *sfvirtual, int mode, SF_INFO *sfinfo, void *user_data), (sfvirtual, mode, sfinfo, user_data))
TALVIRA_FORWARD(SoundFile, const char *, sf_strerror, (SNDFILE *sndfile), (sndfile))
TALVIRA_FORWARD(SoundFile, sf_count_t, sf_write_float, (SNDFILE *sndfile, const float *ptr, sf_count_t items), (sndfile, ptr, items))
TALVIRA_FORWARD(SoundFile, sf_count_t, sf_write_raw, (SNDFILE *sndfile, const void *ptr, sf_count_t bytes), (sndfile, ptr, bytes))
TALVIRA_FORWARD(SoundFile, sf_count_t, sf_write_short, (SNDFILE *sndfile, const short *ptr, sf_count_t items), (sndfile, ptr, items))
TALVIRA_FORWARD(Resampler, soxr_error_t, soxr_clear, (soxr_t resampler), (resampler))
TALVIRA_FORWARD(Resampler, soxr_t, soxr_create, (double input_rate, double output_rate, unsigned num_channels, soxr_error_t *error, soxr_io_spec_t const *io, soxr_quality_spec_t const *quality, soxr_runtime_spec_t const *runtime), (input_rate, output_rate, num_channels, error, io, quality, runtime))
TALVIRA_FORWARD(Resampler, void, soxr_delete, (soxr_t resampler), (resampler))
TALVIRA_FORWARD(Resampler, soxr_io_spec_t, soxr_io_spec, (soxr_datatype_t itype, soxr_datatype_t otype), (itype, otype))
TALVIRA_FORWARD(Resampler, soxr_error_t, soxr_process, (soxr_t resampler, soxr_in_t in, size_t ilen, size_t *idone, soxr_out_t out, size_t olen, size_t *odone), (resampler, in, ilen, idone, out, olen, odone))
TALVIRA_FORWARD(Resampler, soxr_quality_spec_t, soxr_quality_spec, (unsigned long recipe, unsigned long flags), (recipe, flags))
// clang-format on
