using System;

namespace Corvane.Vela
{
    /// <summary>
    /// A call into the library failed. <see cref="Status"/> is the library's status code and
    /// <see cref="Exception.Message"/> its own text ("Running instance of the server not
    /// found.", "Failed to communicate with the server.", ...). Catch one of the subclasses to
    /// react to one kind of failure.
    /// </summary>
    public class VelaException : Exception
    {
        /// <summary>Makes the exception for <paramref name="status"/> with the library's
        /// <paramref name="message"/>.</summary>
        public VelaException(VelaStatus status, string message) : base(message)
        {
            Status = status;
        }

        /// <summary>Makes the exception for <paramref name="status"/> with
        /// <paramref name="message"/>, caused by <paramref name="innerException"/>.</summary>
        protected VelaException(VelaStatus status, string message, Exception innerException)
            : base(message, innerException)
        {
            Status = status;
        }

        /// <summary>The status that the library returned.</summary>
        public VelaStatus Status { get; private set; }

        internal static VelaException FromStatus(int code, string message)
        {
            var status = (VelaStatus)code;
            if (string.IsNullOrEmpty(message))
            {
                message = "The library failed with status " + code + ".";
            }
            if (status == VelaStatus.NotRegistered)
            {
                // The library's words name its own state; the caller needs the call to make.
                message += " (call Register() first)";
            }
            switch (status)
            {
                case VelaStatus.ServerNotFound:
                    return new VelaServerNotFoundException(message);
                case VelaStatus.Communication:
                    return new VelaCommunicationException(status, message);
                case VelaStatus.Timeout:
                    return new VelaTimeoutException(message);
                case VelaStatus.Cancelled:
                    return new VelaCancelledException(message);
                case VelaStatus.InvalidArgument:
                case VelaStatus.NotRegistered:
                case VelaStatus.AlreadyRegistered:
                case VelaStatus.NoEventChannel:
                case VelaStatus.WrongThread:
                case VelaStatus.Busy:
                    return new VelaMisuseException(status, message);
                default:
                    return new VelaException(status, message);
            }
        }
    }

    /// <summary>No server answered on the proxy's pipe (<see cref="VelaStatus.ServerNotFound"/>):
    /// the application does not run, or runs as another user.</summary>
    public class VelaServerNotFoundException : VelaException
    {
        /// <summary>Makes the exception with the library's <paramref name="message"/>.</summary>
        public VelaServerNotFoundException(string message)
            : base(VelaStatus.ServerNotFound, message)
        {
        }
    }

    /// <summary>A request could not be sent or its reply not read
    /// (<see cref="VelaStatus.Communication"/>; <see cref="VelaTimeoutException"/> for a passed
    /// deadline). The connection is lost: deregister, then register again.</summary>
    public class VelaCommunicationException : VelaException
    {
        /// <summary>Makes the exception for <paramref name="status"/> with the library's
        /// <paramref name="message"/>.</summary>
        public VelaCommunicationException(VelaStatus status, string message)
            : base(status, message)
        {
        }
    }

    /// <summary>The request deadline (<see cref="VelaProxy.RequestTimeout"/>) passed before the
    /// whole reply came (<see cref="VelaStatus.Timeout"/>). The connection is broken: deregister,
    /// then register again.</summary>
    public class VelaTimeoutException : VelaCommunicationException
    {
        /// <summary>Makes the exception with the library's <paramref name="message"/>.</summary>
        public VelaTimeoutException(string message) : base(VelaStatus.Timeout, message)
        {
        }
    }

    /// <summary>The request was ended by <see cref="VelaProxy.Cancel"/> or by disposing the proxy
    /// (<see cref="VelaStatus.Cancelled"/>). An open connection is left broken: deregister, then
    /// register again. A cancelled <see cref="System.Threading.CancellationToken"/> gives an
    /// <see cref="OperationCanceledException"/> instead, with this one inside.</summary>
    public class VelaCancelledException : VelaException
    {
        /// <summary>Makes the exception with the library's <paramref name="message"/>.</summary>
        public VelaCancelledException(string message) : base(VelaStatus.Cancelled, message)
        {
        }
    }

    /// <summary>The call does not fit the proxy's state or its arguments: a request before
    /// registering, a second registration, a handler on a proxy without events, a value the
    /// library refused.</summary>
    public class VelaMisuseException : VelaException
    {
        /// <summary>Makes the exception for <paramref name="status"/> with the library's
        /// <paramref name="message"/>.</summary>
        public VelaMisuseException(VelaStatus status, string message) : base(status, message)
        {
        }
    }

    /// <summary>The native library could not be loaded, so nothing of the binding works
    /// (<see cref="VelaStatus.Failed"/>). The message names every place tried and why each did not
    /// serve, and what to do: install the package Corvane.Vela, which brings the library, or put
    /// it beside the program; in a 32-bit process, build for x64. The runtime's own failure is the
    /// <see cref="Exception.InnerException"/>.</summary>
    public class VelaLibraryNotFoundException : VelaException
    {
        /// <summary>Makes the exception with <paramref name="message"/>, caused by
        /// <paramref name="innerException"/>.</summary>
        public VelaLibraryNotFoundException(string message, Exception innerException)
            : base(VelaStatus.Failed, message, innerException)
        {
        }
    }
}
