using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Corvane.Vela
{
    // The C interface of velacoresdk.h, and the conversions every call needs. Strings cross as
    // NUL-terminated UTF-8 in both directions, converted here by hand: the default marshaller
    // would use the system code page on .NET Framework.
    internal static class Native
    {
        // One name that every runtime resolves: "libvelacoresdk.dll" on Windows (no runtime adds
        // the "lib" prefix there), "libvelacoresdk.so" on Linux, and through the dllmap in
        // Corvane.Vela.dll.config the installed "libvelacoresdk.so.3" under Mono.
        internal const string Library = "libvelacoresdk";

        internal const int Ok = 0;
        internal const int WrongThread = 10;
        internal const int Cancelled = 13;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void EventCallback(IntPtr user, IntPtr eventType, IntPtr eventData);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ReleaseCallback(IntPtr user);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void Completion(IntPtr user, int status, IntPtr reply, UIntPtr length);

        // vela_call_options: what one request carries beside its data.
        [StructLayout(LayoutKind.Sequential)]
        internal struct CallOptions
        {
            internal UIntPtr Size;
            internal IntPtr Cancel;
            internal uint TimeoutMs;

            // Taken once: every request makes its options.
            private static readonly UIntPtr OwnSize =
                new UIntPtr((uint)Marshal.SizeOf(typeof(CallOptions)));

            // Options with the cancel token `cancel` (none when zero) and the proxy's deadline.
            internal static CallOptions With(IntPtr cancel)
            {
                var options = new CallOptions();
                options.Size = OwnSize;
                options.Cancel = cancel;
                return options;
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr vela_library_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr vela_last_error();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void vela_string_free(IntPtr text);

        // vela_proxy_options: how a proxy is made.
        [StructLayout(LayoutKind.Sequential)]
        internal struct ProxyOptions
        {
            internal UIntPtr Size;
            internal int Events;
            internal UIntPtr QueueMaxEvents;
            internal UIntPtr QueueMaxBytes;
            internal int QueueWhenFull;

            internal const int EventsNone = 0;
            internal const int EventsOnListener = 1;
            internal const int EventsQueued = 2;
            internal const int QueueDropOldest = 1;

            // Options for a proxy whose events are delivered as `events` says (EventsNone, ...).
            internal static ProxyOptions With(int events)
            {
                var options = new ProxyOptions();
                options.Size = new UIntPtr((uint)Marshal.SizeOf(typeof(ProxyOptions)));
                options.Events = events;
                return options;
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_create_ex(byte[] pipeName, ref ProxyOptions options,
                                                        out ProxyHandle proxy);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_destroy(IntPtr proxy);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_dispatch_events(IntPtr proxy, UIntPtr maxEvents,
                                                              uint timeoutMs,
                                                              out UIntPtr dispatched);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_dropped_events(IntPtr proxy, out ulong dropped);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_register_ex(IntPtr proxy, byte[] data,
                                                          ref CallOptions options,
                                                          out IntPtr reply);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_execute_ex(IntPtr proxy, byte[] data,
                                                         ref CallOptions options, out IntPtr reply);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_deregister_ex(IntPtr proxy, byte[] data,
                                                            ref CallOptions options);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_register_async(IntPtr proxy, byte[] data,
                                                             ref CallOptions options,
                                                             Completion completion, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_execute_async(IntPtr proxy, byte[] data,
                                                            ref CallOptions options,
                                                            Completion completion, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_deregister_async(IntPtr proxy, byte[] data,
                                                               ref CallOptions options,
                                                               Completion completion, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_cancel_create(out IntPtr cancel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_cancel_trigger(IntPtr cancel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_cancel_destroy(IntPtr cancel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_set_request_timeout(IntPtr proxy, uint milliseconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_set_spin(IntPtr proxy, uint microseconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_cancel(IntPtr proxy);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_add_handler_ex(IntPtr proxy, byte[] eventType,
                                                             EventCallback callback, IntPtr user,
                                                             ReleaseCallback release,
                                                             out IntPtr handler);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_proxy_remove_handler(IntPtr proxy, IntPtr handler);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_create(int registryRoot, byte[] keyPath,
                                                           byte[] locationValueName,
                                                           byte[] versionValueName,
                                                           byte[] executableName,
                                                           out ApplicationHandle application);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void vela_application_destroy(IntPtr application);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_location(ApplicationHandle application,
                                                             out IntPtr location);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_version(ApplicationHandle application,
                                                            [Out] int[] version);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_is_installed(ApplicationHandle application,
                                                                 out int installed);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_is_running(ApplicationHandle application,
                                                               out int running);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_application_launch(ApplicationHandle application,
                                                           byte[] arguments, out int processId);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int vela_version_parse(byte[] text, [Out] int[] version);

        // Throws the exception of a failed call. Runs right after the call, on its thread: the
        // library keeps the message per thread until that thread's next call.
        internal static void Check(int status)
        {
            if (status != Ok)
            {
                throw VelaException.FromStatus(status, LastError());
            }
        }

        // The handle that a create call gave: on failure released, and the failure thrown.
        internal static T Made<T>(int status, T made) where T : SafeHandle
        {
            if (status != Ok)
            {
                var error = VelaException.FromStatus(status, LastError());
                if (made != null)
                {
                    made.Dispose();
                }
                throw error;
            }
            return made;
        }

        internal static string LastError()
        {
            return FromUtf8(vela_last_error());
        }

        // The text as NUL-terminated UTF-8. The library reads up to the first NUL, so a string
        // holding one would arrive cut short: refused instead.
        internal static byte[] ToUtf8(string text, string name)
        {
            if (text == null)
            {
                throw new ArgumentNullException(name);
            }
            if (text.IndexOf('\0') >= 0)
            {
                throw new ArgumentException("The text holds a NUL character, which cannot be sent.",
                                            name);
            }
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // `length` bytes of UTF-8 at `text`.
        internal static unsafe string FromUtf8(IntPtr text, UIntPtr length)
        {
            if (text == IntPtr.Zero)
            {
                return string.Empty;
            }
            return Encoding.UTF8.GetString((byte*)text, checked((int)length.ToUInt64()));
        }

        internal static unsafe string FromUtf8(IntPtr text)
        {
            if (text == IntPtr.Zero)
            {
                return string.Empty;
            }
            var bytes = (byte*)text;
            var length = 0;
            while (bytes[length] != 0)
            {
                length++;
            }
            return Encoding.UTF8.GetString(bytes, length);
        }

        // A string that the library handed out, converted and released.
        internal static string TakeString(IntPtr text)
        {
            try
            {
                return FromUtf8(text);
            }
            finally
            {
                vela_string_free(text);
            }
        }
    }
}
