using System;
using System.Runtime.CompilerServices;

namespace Corvane.Vela
{
    /// <summary>
    /// An installed application, described by the registry key where it records its install
    /// folder and version, and by its executable's file name (also the name that the process
    /// list shows). Each property reads the registry or the process list anew.
    /// </summary>
    public sealed class VelaApplication : IDisposable
    {
        private readonly ApplicationHandle handle;

        /// <summary>
        /// Describes the application: the key <paramref name="keyPath"/> under
        /// <paramref name="registryRoot"/> holds the install folder in the value
        /// <paramref name="locationValueName"/> and the dotted version in
        /// <paramref name="versionValueName"/>.
        /// </summary>
        /// <exception cref="ArgumentNullException">A name is null.</exception>
        /// <exception cref="VelaMisuseException">The root is not a registry root.</exception>
        public VelaApplication(VelaRegistryRoot registryRoot, string keyPath,
                               string locationValueName, string versionValueName,
                               string executableName)
        {
            var key = Native.ToUtf8(keyPath, "keyPath");
            var location = Native.ToUtf8(locationValueName, "locationValueName");
            var version = Native.ToUtf8(versionValueName, "versionValueName");
            var executable = Native.ToUtf8(executableName, "executableName");
            NativeLoader.Ensure();
            handle = Create((int)registryRoot, key, location, version, executable);
        }

        // Apart from the constructor, as VelaProxy's: after NativeLoader.Ensure.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static ApplicationHandle Create(int root, byte[] key, byte[] location,
                                                byte[] version, byte[] executable)
        {
            ApplicationHandle made;
            var status = Native.vela_application_create(root, key, location, version, executable,
                                                        out made);
            return Native.Made(status, made);
        }

        /// <summary>The install folder recorded in the registry; empty when it cannot be
        /// read.</summary>
        public string InstalledLocation
        {
            get
            {
                IntPtr location;
                Native.Check(Native.vela_application_location(handle, out location));
                return Native.TakeString(location);
            }
        }

        /// <summary>The installed version; all four pieces -1 when it cannot be read or
        /// parsed.</summary>
        public VelaVersion InstalledVersion
        {
            get
            {
                var pieces = new int[4];
                Native.Check(Native.vela_application_version(handle, pieces));
                return VelaVersion.FromPieces(pieces);
            }
        }

        /// <summary>Whether the install folder is recorded.</summary>
        public bool IsInstalled
        {
            get
            {
                int installed;
                Native.Check(Native.vela_application_is_installed(handle, out installed));
                return installed != 0;
            }
        }

        /// <summary>Whether a process of the executable runs.</summary>
        public bool IsRunning
        {
            get
            {
                int running;
                Native.Check(Native.vela_application_is_running(handle, out running));
                return running != 0;
            }
        }

        /// <summary>
        /// Starts the installed executable with <paramref name="arguments"/> (split into words
        /// by the Windows command-line rules on every system, never through a shell). Returns
        /// the new process's id, or -1 when the executable is not there.
        /// </summary>
        public int Launch(string arguments = null)
        {
            var bytes = arguments == null ? null : Native.ToUtf8(arguments, "arguments");
            int processId;
            Native.Check(Native.vela_application_launch(handle, bytes, out processId));
            return processId;
        }

        /// <summary>Releases the description.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }
    }
}
