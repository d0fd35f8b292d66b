namespace Corvane.Vela
{
    /// <summary>The result of a call into the library, as the C interface reports it.</summary>
    /// <remarks>New codes may be added; an unknown one is a failure.</remarks>
    public enum VelaStatus
    {
        /// <summary>The call succeeded.</summary>
        Ok = 0,
        /// <summary>A null or unknown handle, a null value, or a value out of its range.</summary>
        InvalidArgument = 1,
        /// <summary>No server answered on the pipe after the attempts of a registration.</summary>
        ServerNotFound = 2,
        /// <summary>The request could not be sent or its reply not read.</summary>
        Communication = 3,
        /// <summary>The proxy is not registered (a request or deregistration before
        /// registering).</summary>
        NotRegistered = 4,
        /// <summary>The proxy is registered already.</summary>
        AlreadyRegistered = 5,
        /// <summary>The proxy was made without the event channel.</summary>
        NoEventChannel = 6,
        /// <summary>The text is not a version: a piece holds no digits.</summary>
        InvalidVersion = 7,
        /// <summary>The text is not a version: a number does not fit 32 bits.</summary>
        VersionOutOfRange = 8,
        /// <summary>Memory ran out.</summary>
        OutOfMemory = 9,
        /// <summary>The call is not allowed on this thread.</summary>
        WrongThread = 10,
        /// <summary>Any other failure; the message says what.</summary>
        Failed = 11,
        /// <summary>The request deadline passed; the connection is broken and the proxy must
        /// deregister and register again.</summary>
        Timeout = 12,
        /// <summary>The request was ended by a cancellation; the connection is broken and the
        /// proxy must deregister and register again.</summary>
        Cancelled = 13,
        /// <summary>Another call that may not overlap this one is under way (a second dispatch of
        /// the same proxy's events).</summary>
        Busy = 14,
    }
}
