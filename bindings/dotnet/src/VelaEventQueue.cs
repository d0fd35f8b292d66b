namespace Corvane.Vela
{
    /// <summary>
    /// How a <see cref="VelaProxy"/> made with it queues its events for
    /// <see cref="VelaProxy.Dispatch"/>: the most events and bytes that wait at once, and what
    /// the bound does.
    /// </summary>
    public sealed class VelaEventQueue
    {
        /// <summary>The most events that wait at once; 0 (the default) for 65536.</summary>
        public int MaxEvents { get; set; }

        /// <summary>The most bytes (event types and data) that wait at once; 0 (the default) for
        /// 16 MiB. An event larger than this waits alone.</summary>
        public long MaxBytes { get; set; }

        /// <summary>
        /// What the bound does: false (the default) makes the listener stop reading until a
        /// dispatch has made room, so that nothing is lost and the server's writes wait; true
        /// drops the oldest waiting events instead (<see cref="VelaProxy.DroppedEvents"/> counts
        /// them), for a game that wants the newest state after a long frame.
        /// </summary>
        public bool DropOldest { get; set; }
    }
}
