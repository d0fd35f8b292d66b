// The C# client of the binding comparison, alone in its process as a client program runs: it
// starts a fresh echo server, makes WARMUP untimed and CALLS timed VelaProxy.Execute calls with
// data of SIZE bytes through the binding, and prints one line as the other clients do
// (support/ClientProcess.h): p50 µs, p99 µs, calls/s, minor page faults per call, and "nan" for
// the allocations, which only the C++ clients count.
//
//   mono VelaBenchClient.exe SIZE CALLS WARMUP SERVER [SERVER_CPUS]
//
// SERVER is vela_bench_server; the process is pinned by whoever starts it.
using System;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

using Corvane.Vela;

internal static class DotnetRequestClient
{
    [DllImport("libc.so.6", SetLastError = true)]
    private static extern IntPtr mkdtemp(byte[] template);

    [DllImport("libc.so.6")]
    private static extern int setenv(string name, string value, int overwrite);

    [DllImport("libc.so.6")]
    private static extern int getrusage(int who, long[] usage);

    private static long MinorFaults()
    {
        var usage = new long[18];  // struct rusage: two timevals, then ru_maxrss ... ru_minflt
        getrusage(0, usage);
        return usage[8];
    }

    // As vela_bench's MakeData: a JSON string of letters.
    private static string MakeData(int size)
    {
        var data = new StringBuilder(size);
        for (var i = 0; i < size; i++)
        {
            data.Append((char)('a' + i % 26));
        }
        if (size >= 2)
        {
            data[0] = '"';
            data[size - 1] = '"';
        }
        return data.ToString();
    }

    private static int Main(string[] args)
    {
        var size = int.Parse(args[0], CultureInfo.InvariantCulture);
        var calls = int.Parse(args[1], CultureInfo.InvariantCulture);
        var warmup = int.Parse(args[2], CultureInfo.InvariantCulture);
        var serverCpus = args.Length > 4 ? args[4] : "";

        var template = Encoding.ASCII.GetBytes(Path.Combine(Path.GetTempPath(), "vela-cs-XXXXXX") + "\0");
        if (mkdtemp(template) == IntPtr.Zero)
        {
            Console.Error.WriteLine("cannot make a pipe folder");
            return 1;
        }
        var folder = Encoding.ASCII.GetString(template, 0, template.Length - 1);
        setenv("VELA_PIPE_DIR", folder, 1);
        var start = new ProcessStartInfo(args[3],
                                         (serverCpus.Length > 0 ? "--cpu " + serverCpus + " " : "") +
                                             "frame " + folder + "/cs");
        start.UseShellExecute = false;
        start.RedirectStandardOutput = true;
        var server = Process.Start(start);
        try
        {
            if (server.StandardOutput.ReadLine() != "ready")
            {
                Console.Error.WriteLine("the server did not start");
                return 1;
            }
            var data = MakeData(size);
            var envelope = "{\"method\": \"Execute\",\"data\": " + data + "}";
            using (var proxy = new VelaProxy("cs"))
            {
                proxy.Register("{}");
                for (var i = 0; i < warmup; i++)
                {
                    if (proxy.Execute(data) != envelope)
                    {
                        Console.Error.WriteLine("wrong reply");
                        return 1;
                    }
                }
                var times = new long[calls];
                var right = new bool[calls];
                var faults = MinorFaults();
                for (var i = 0; i < calls; i++)
                {
                    var before = Stopwatch.GetTimestamp();
                    var ok = proxy.Execute(data) == envelope;
                    times[i] = Stopwatch.GetTimestamp() - before;
                    right[i] = ok;
                }
                var faultsPerCall = (double)(MinorFaults() - faults) / calls;
                if (Array.IndexOf(right, false) >= 0)
                {
                    Console.Error.WriteLine("wrong reply");
                    return 1;
                }
                proxy.Deregister("{}");
                // As vela_bench's Summarise: sorted, the entry at fraction * (n - 1).
                double total = 0;
                foreach (var t in times)
                {
                    total += t;
                }
                Array.Sort(times);
                var microseconds = 1e6 / Stopwatch.Frequency;
                Func<double, double> at = fraction => times[(int)(fraction * (calls - 1))] * microseconds;
                Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                                                "{0:F3} {1:F3} {2:F1} {3:F3} nan", at(0.50),
                                                at(0.99), calls / (total / Stopwatch.Frequency),
                                                faultsPerCall));
            }
            return 0;
        }
        finally
        {
            server.Kill();
            server.WaitForExit();
            Directory.Delete(folder, true);
        }
    }
}
