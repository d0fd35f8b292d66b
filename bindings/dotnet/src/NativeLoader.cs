using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Corvane.Vela
{
    // Loads the native SDK from the package's native folder before the first call into it, so
    // that the P/Invoke name finds a library already loaded:
    // - Windows: LoadLibraryExW with the DLL's own folder in the search, so that
    //   libvelacoresdk.dll finds libvelacore.dll beside itself wherever the folder is; the
    //   module is then found again by its name.
    // - Linux: dlopen by path (the library finds libvelacore.so.3 beside itself through its
    //   $ORIGIN run path); Mono finds it again by its soname through the dllmap, .NET Core 3 and
    //   later through the resolver set here.
    // Without the files in any of those folders, the runtime's own search applies: the
    // application's folder, the native folders that the .NET host lists, the system's path.
    // When that finds nothing either, the caller gets a VelaLibraryNotFoundException naming every
    // place tried, instead of the runtime's bare DllNotFoundException.
    internal static class NativeLoader
    {
        private const uint LoadLibrarySearchDllLoadDir = 0x00000100;
        private const uint LoadLibrarySearchDefaultDirs = 0x00001000;
        private const int RtldNow = 2;

        private static readonly object Gate = new object();
        private static volatile bool loaded;
        private static IntPtr library;

        internal static void Ensure()
        {
            if (loaded)
            {
                return;
            }
            lock (Gate)
            {
                if (loaded)
                {
                    return;
                }
                var tried = new List<string>();
                try
                {
                    library = Preload(tried);
                    SetResolver();
                }
                catch (Exception error)
                {
                    // Left to the runtime's own search below.
                    tried.Add("the binding's own loader (" + error.Message + ")");
                }
                if (library == IntPtr.Zero)
                {
                    try
                    {
                        BindThroughRuntime();
                    }
                    catch (DllNotFoundException error)
                    {
                        throw NotFound(tried, error);
                    }
                    catch (BadImageFormatException error)
                    {
                        throw NotFound(tried, error);
                    }
                }
                // Not set after a failure: a later call looks again, and fails the same way.
                loaded = true;
            }
        }

        // Binds the library's functions by the runtime's own search, which throws when it finds
        // nothing. Apart from Ensure: Mono binds a method's native calls when it compiles it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void BindThroughRuntime()
        {
            Native.vela_library_version();
        }

        private static VelaLibraryNotFoundException NotFound(List<string> tried, Exception error)
        {
            var what = new StringBuilder();
            what.Append("The native library libvelacoresdk could not be loaded. Tried: ");
            foreach (var place in tried)
            {
                what.Append(place).Append("; ");
            }
            what.Append("then the runtime's own search (").Append(error.Message.Trim());
            what.Append("). ");
            if (OnWindows && IntPtr.Size == 4)
            {
                what.Append("This is a 32-bit process, and the library is 64-bit only: build " +
                            "for x64 (PlatformTarget x64, or AnyCPU without Prefer32Bit). ");
            }
            what.Append("Install the NuGet package Corvane.Vela, which brings the library for " +
                        "Windows x64 and Linux x64, or put ");
            what.Append(OnWindows ? "libvelacoresdk.dll and libvelacore.dll"
                                  : "libvelacoresdk.so and libvelacore.so.3");
            what.Append(" beside your program.");
            return new VelaLibraryNotFoundException(what.ToString(), error);
        }

        private static bool OnWindows
        {
            get { return Path.DirectorySeparatorChar == '\\'; }
        }

        // The library loaded from the first of the binding's folders that holds it, or zero;
        // each place looked at goes into tried, with why it did not serve.
        private static IntPtr Preload(List<string> tried)
        {
            var file = OnWindows ? "libvelacoresdk.dll" : "libvelacoresdk.so";
            var seen = new List<string>();
            foreach (var folder in Folders())
            {
                var path = Path.GetFullPath(Path.Combine(folder, file));
                if (seen.Contains(path))
                {
                    continue;
                }
                seen.Add(path);
                if (!File.Exists(path))
                {
                    tried.Add(path + " (not there)");
                    continue;
                }
                if (!OnWindows)
                {
                    // Binds dlerror (the runtime's own loading would clear the error text in
                    // between) and clears an earlier error.
                    dlerror();
                }
                var module = OnWindows
                    ? LoadLibraryExW(path, IntPtr.Zero,
                                     LoadLibrarySearchDllLoadDir | LoadLibrarySearchDefaultDirs)
                    : dlopen(path, RtldNow);
                if (module != IntPtr.Zero)
                {
                    return module;
                }
                tried.Add(path + " (" + (OnWindows ? WindowsLoadError() : LinuxLoadError()) + ")");
            }
            return IntPtr.Zero;
        }

        private static string WindowsLoadError()
        {
            var code = Marshal.GetLastWin32Error();
            switch (code)
            {
                case 126:
                    return "error 126: a library it needs is missing; libvelacore.dll must be " +
                           "beside it";
                case 193:
                    return "error 193: not a library for this process; a 32-bit process cannot " +
                           "load the 64-bit library";
                default:
                    return "error " + code;
            }
        }

        private static string LinuxLoadError()
        {
            var text = dlerror();
            return text == IntPtr.Zero ? "not loaded" : Marshal.PtrToStringAnsi(text);
        }

        // The folder of this assembly and the application's, each as it is, with the package's
        // runtimes/RID/native below it (an application's output) and two levels up (the package
        // itself: lib/netstandard2.0/ beside runtimes/).
        private static IEnumerable<string> Folders()
        {
            var rid = OnWindows ? "win-x64" : "linux-x64";
            var native = Path.Combine(Path.Combine("runtimes", rid), "native");
            var bases = new List<string>();
            var location = typeof(NativeLoader).Assembly.Location;
            if (!string.IsNullOrEmpty(location))
            {
                bases.Add(Path.GetDirectoryName(location));
            }
            var application = AppDomain.CurrentDomain.BaseDirectory;
            if (!string.IsNullOrEmpty(application))
            {
                bases.Add(application);
            }
            foreach (var folder in bases)
            {
                yield return folder;
                yield return Path.Combine(folder, native);
                yield return Path.Combine(Path.Combine(Path.Combine(folder, ".."), ".."), native);
            }
        }

        // NativeLibrary.SetDllImportResolver, found by reflection: it exists from .NET Core 3
        // on, outside what netstandard2.0 offers.
        private static void SetResolver()
        {
            if (library == IntPtr.Zero)
            {
                return;
            }
            var nativeLibrary =
                Type.GetType("System.Runtime.InteropServices.NativeLibrary", false);
            var resolverType =
                Type.GetType("System.Runtime.InteropServices.DllImportResolver", false);
            if (nativeLibrary == null || resolverType == null)
            {
                return;
            }
            var set = nativeLibrary.GetMethod("SetDllImportResolver",
                                              new[] { typeof(Assembly), resolverType });
            var resolve = typeof(NativeLoader).GetMethod(
                "Resolve", BindingFlags.NonPublic | BindingFlags.Static);
            if (set == null || resolve == null)
            {
                return;
            }
            set.Invoke(null, new object[] {
                typeof(NativeLoader).Assembly, Delegate.CreateDelegate(resolverType, resolve)
            });
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? path)
        {
            return name == Native.Library ? library : IntPtr.Zero;
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, ExactSpelling = true,
                   SetLastError = true)]
        private static extern IntPtr LoadLibraryExW(string path, IntPtr file, uint flags);

        [DllImport("libdl.so.2", ExactSpelling = true)]
        private static extern IntPtr dlopen([MarshalAs(UnmanagedType.LPStr)] string path,
                                            int mode);

        [DllImport("libdl.so.2", ExactSpelling = true)]
        private static extern IntPtr dlerror();
    }
}
