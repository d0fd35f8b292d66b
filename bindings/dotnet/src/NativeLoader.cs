using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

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
                try
                {
                    library = Preload();
                    SetResolver();
                }
                catch (Exception)
                {
                    // Left to the runtime's own search, whose failure names the library.
                }
                loaded = true;
            }
        }

        private static bool OnWindows
        {
            get { return Path.DirectorySeparatorChar == '\\'; }
        }

        private static IntPtr Preload()
        {
            var file = OnWindows ? "libvelacoresdk.dll" : "libvelacoresdk.so";
            foreach (var folder in Folders())
            {
                var path = Path.Combine(folder, file);
                if (!File.Exists(path))
                {
                    continue;
                }
                var module = OnWindows
                    ? LoadLibraryExW(path, IntPtr.Zero,
                                     LoadLibrarySearchDllLoadDir | LoadLibrarySearchDefaultDirs)
                    : dlopen(path, RtldNow);
                if (module != IntPtr.Zero)
                {
                    return module;
                }
            }
            return IntPtr.Zero;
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

        [DllImport("kernel32", CharSet = CharSet.Unicode, ExactSpelling = true)]
        private static extern IntPtr LoadLibraryExW(string path, IntPtr file, uint flags);

        [DllImport("libdl.so.2", ExactSpelling = true)]
        private static extern IntPtr dlopen([MarshalAs(UnmanagedType.LPStr)] string path,
                                            int mode);
    }
}
