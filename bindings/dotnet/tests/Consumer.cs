// A client built against the unpacked NuGet package alone: Consumer.exe PIPE
//
// Prints which native libraries it runs with, then registers, executes, takes one "alpha"
// event and deregisters, one line each.
using System;
using System.IO;
using System.Linq;
using System.Threading;

using Corvane.Vela;

internal static class Consumer
{
    private static int Main(string[] args)
    {
        Console.WriteLine("library " + VelaLibrary.Version);
        // Where the loader found the two libraries.
        foreach (var name in new[] { "libvelacoresdk", "libvelacore." })
        {
            var path = File.ReadAllLines("/proc/self/maps")
                           .Select(line => line.Split(new[] { ' ' }, 6,
                                                      StringSplitOptions.RemoveEmptyEntries))
                           .Where(fields => fields.Length == 6 && fields[5].Contains("/" + name))
                           .Select(fields => fields[5].Trim())
                           .FirstOrDefault();
            Console.WriteLine("loaded " + (path ?? "nothing named " + name));
        }
        using (var proxy = new VelaProxy(args[0], withEvents: true))
        using (var received = new ManualResetEventSlim())
        {
            string first = null;
            proxy.AddHandler("alpha", (type, data) =>
            {
                if (Interlocked.CompareExchange(ref first, type + " " + data, null) == null)
                {
                    received.Set();
                }
            });
            try
            {
                Console.WriteLine("registered: " + proxy.Register("{\"client\": \"consumer\"}"));
                Console.WriteLine("executed: " + proxy.Execute("{\"ping\": \"\u00e9\"}"));
                if (!received.Wait(TimeSpan.FromSeconds(20)))
                {
                    Console.WriteLine("no event");
                    return 1;
                }
                Console.WriteLine("event " + first.Substring(0, first.IndexOf(' ')));
                proxy.Deregister("{}");
                Console.WriteLine("deregistered");
            }
            catch (VelaException error)
            {
                Console.WriteLine("failed (" + error.Status + "): " + error.Message);
                return 1;
            }
        }
        return 0;
    }
}
