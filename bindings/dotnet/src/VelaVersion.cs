using System;
using System.Runtime.CompilerServices;

namespace Corvane.Vela
{
    /// <summary>
    /// A four-part version, major.minor.build.revision, as the application records it. A piece
    /// that was not given is -1: "3.1" is 3, 1, -1, -1.
    /// </summary>
    public sealed class VelaVersion : IEquatable<VelaVersion>
    {
        /// <summary>Makes a version from its pieces; -1 for a piece not given.</summary>
        /// <exception cref="ArgumentOutOfRangeException">A piece below -1.</exception>
        public VelaVersion(int major, int minor = -1, int build = -1, int revision = -1)
        {
            if (major < -1 || minor < -1 || build < -1 || revision < -1)
            {
                throw new ArgumentOutOfRangeException("major", "A piece is -1 or more.");
            }
            Major = major;
            Minor = minor;
            Build = build;
            Revision = revision;
        }

        /// <summary>The first piece, or -1.</summary>
        public int Major { get; private set; }

        /// <summary>The second piece, or -1.</summary>
        public int Minor { get; private set; }

        /// <summary>The third piece, or -1.</summary>
        public int Build { get; private set; }

        /// <summary>The fourth piece, or -1.</summary>
        public int Revision { get; private set; }

        /// <summary>
        /// Parses dotted text such as "3.1.2.0" as the library does: up to four pieces, each
        /// read as a decimal number from its start.
        /// </summary>
        /// <exception cref="ArgumentNullException">The text is null.</exception>
        /// <exception cref="VelaException">Not a version: <see cref="VelaStatus.InvalidVersion"/>
        /// when a piece holds no digits, <see cref="VelaStatus.VersionOutOfRange"/> when a number
        /// does not fit 32 bits.</exception>
        public static VelaVersion Parse(string text)
        {
            var bytes = Native.ToUtf8(text, "text");
            NativeLoader.Ensure();
            return ParsePieces(bytes);
        }

        // Apart from Parse, as VelaProxy's constructor: after NativeLoader.Ensure.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static VelaVersion ParsePieces(byte[] text)
        {
            var pieces = new int[4];
            Native.Check(Native.vela_version_parse(text, pieces));
            return FromPieces(pieces);
        }

        /// <summary>As <see cref="Parse"/>, but false instead of the exception for text that is
        /// not a version (or is null).</summary>
        public static bool TryParse(string text, out VelaVersion version)
        {
            version = null;
            if (text == null || text.IndexOf('\0') >= 0)
            {
                return false;
            }
            try
            {
                version = Parse(text);
                return true;
            }
            catch (VelaException error)
            {
                if (error.Status != VelaStatus.InvalidVersion &&
                    error.Status != VelaStatus.VersionOutOfRange)
                {
                    throw;
                }
                return false;
            }
        }

        internal static VelaVersion FromPieces(int[] pieces)
        {
            return new VelaVersion(pieces[0], pieces[1], pieces[2], pieces[3]);
        }

        /// <summary>The pieces that were given, dotted: "3.1", "3.1.2.0"; empty when none
        /// was.</summary>
        public override string ToString()
        {
            var text = string.Empty;
            foreach (var piece in new[] { Major, Minor, Build, Revision })
            {
                if (piece < 0)
                {
                    break;
                }
                text += (text.Length == 0 ? string.Empty : ".") + piece;
            }
            return text;
        }

        /// <summary>Whether all four pieces are equal.</summary>
        public bool Equals(VelaVersion other)
        {
            return !ReferenceEquals(other, null) && Major == other.Major && Minor == other.Minor &&
                   Build == other.Build && Revision == other.Revision;
        }

        /// <inheritdoc/>
        public override bool Equals(object obj)
        {
            return Equals(obj as VelaVersion);
        }

        /// <inheritdoc/>
        public override int GetHashCode()
        {
            return ((Major * 397 ^ Minor) * 397 ^ Build) * 397 ^ Revision;
        }

        /// <summary>Whether both are null or equal.</summary>
        public static bool operator ==(VelaVersion left, VelaVersion right)
        {
            return ReferenceEquals(left, null) ? ReferenceEquals(right, null) : left.Equals(right);
        }

        /// <summary>Whether they differ.</summary>
        public static bool operator !=(VelaVersion left, VelaVersion right)
        {
            return !(left == right);
        }
    }
}
