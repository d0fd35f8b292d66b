using System;

namespace Corvane.Vela
{
    /// <summary>A handler threw: the exception, and the event it was handling.</summary>
    public sealed class VelaHandlerExceptionEventArgs : EventArgs
    {
        internal VelaHandlerExceptionEventArgs(Exception exception, string eventType,
                                               string eventData)
        {
            Exception = exception;
            EventType = eventType;
            EventData = eventData;
        }

        /// <summary>What the handler threw.</summary>
        public Exception Exception { get; private set; }

        /// <summary>The type of the event that the handler was given.</summary>
        public string EventType { get; private set; }

        /// <summary>The data of that event.</summary>
        public string EventData { get; private set; }
    }
}
