import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.apache.maven.artifact.versioning.ComparableVersion;

// The peer of `zodider maven sort`, on Maven's own comparator.
//   SortVersions            read versions from standard input, print them in ascending order
//                           (a stable sort, equal versions keep their order)
//   SortVersions FILE W N   parse and sort FILE W times to warm up, then N times, and print the
//                           median milliseconds of one parse-and-sort, wall-clock and CPU
public class SortVersions {
  static ComparableVersion[] parseAll(List<String> lines) {
    ComparableVersion[] versions = new ComparableVersion[lines.size()];
    for (int i = 0; i < versions.length; i++) versions[i] = new ComparableVersion(lines.get(i));
    return versions;
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 0) {
      BufferedReader in =
          new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8), 1 << 16);
      List<String> lines = new ArrayList<>();
      for (String line; (line = in.readLine()) != null; ) lines.add(line);
      ComparableVersion[] versions = parseAll(lines);
      Arrays.sort(versions);  // a stable merge sort for objects
      BufferedWriter out =
          new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), 1 << 16);
      for (ComparableVersion version : versions) {
        out.write(version.toString());
        out.newLine();
      }
      out.flush();
      return;
    }
    List<String> lines = Files.readAllLines(Paths.get(args[0]));
    int warmups = Integer.parseInt(args[1]);
    int rounds = Integer.parseInt(args[2]);
    com.sun.management.OperatingSystemMXBean system =
        (com.sun.management.OperatingSystemMXBean)
            java.lang.management.ManagementFactory.getOperatingSystemMXBean();
    long sink = 0;
    for (int i = 0; i < warmups; i++) sink += sortOnce(lines).length;
    long[] wall = new long[rounds];
    long[] cpu = new long[rounds];
    for (int i = 0; i < rounds; i++) {
      long startCpu = system.getProcessCpuTime();  // every thread of the JVM, collector included
      long start = System.nanoTime();
      sink += sortOnce(lines).length;
      wall[i] = System.nanoTime() - start;
      cpu[i] = system.getProcessCpuTime() - startCpu;
    }
    Arrays.sort(wall);
    Arrays.sort(cpu);
    System.out.printf("%.1f %.1f%n", wall[rounds / 2] / 1e6, cpu[rounds / 2] / 1e6);
    if (sink == 42) System.err.println();
  }

  static ComparableVersion[] sortOnce(List<String> lines) {
    ComparableVersion[] versions = parseAll(lines);
    Arrays.sort(versions);
    return versions;
  }
}
