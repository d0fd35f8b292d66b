# Round-trip time against data size for the raw client, Execute and ZeroMQ.
#   gnuplot -e "data='requests.dat'; tuned='requests-notrim.dat'; out='requests.png'" bench/plot.gp
if (!exists("data")) data = 'requests.dat'
if (!exists("out")) out = 'requests.png'
set terminal pngcairo size 900,600 noenhanced font ",11"
set output out
set title "Request round trip (p50, medians over rounds)"
set xlabel "data bytes per request"
set ylabel "round trip, microseconds"
set logscale xy
set grid
set key top left
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
if (exists("tuned")) {
  plot data using 1:2 with linespoints lw 2 title "(a) raw socket client", \
       data using 1:3 with linespoints lw 2 title "(b) Execute", \
       data using 1:4 with linespoints lw 2 title "(c) ZeroMQ REQ/REP", \
       tuned using 1:3 with linespoints lw 2 dt 2 title "(b) Execute, heap top kept (diagnosis only)"
} else {
  plot data using 1:2 with linespoints lw 2 title "(a) raw socket client", \
       data using 1:3 with linespoints lw 2 title "(b) Execute", \
       data using 1:4 with linespoints lw 2 title "(c) ZeroMQ REQ/REP"
}
