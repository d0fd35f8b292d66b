namespace Corvane.Vela
{
    /// <summary>The registry root under which an application records its installation. On
    /// Linux each root is a file of the registry folder (see the SDK's README).</summary>
    public enum VelaRegistryRoot
    {
        /// <summary>HKEY_CLASSES_ROOT.</summary>
        ClassesRoot = 0,
        /// <summary>HKEY_CURRENT_USER.</summary>
        CurrentUser = 1,
        /// <summary>HKEY_LOCAL_MACHINE.</summary>
        LocalMachine = 2,
        /// <summary>HKEY_USERS.</summary>
        Users = 3,
        /// <summary>HKEY_CURRENT_CONFIG.</summary>
        CurrentConfig = 5,
    }
}
