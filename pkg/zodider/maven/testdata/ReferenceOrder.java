import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import org.apache.maven.artifact.versioning.ComparableVersion;

// Reads one version per line from the file named by the first argument. Prints, per line, the
// version's canonical form, then the sign of its comparison with each of the next NEIGHBOURS
// lines (wrapping around), tab-separated.
public class ReferenceOrder {
  static final int NEIGHBOURS = 8;

  public static void main(String[] args) throws Exception {
    List<String> lines = Files.readAllLines(Paths.get(args[0]));
    int count = lines.size();
    ComparableVersion[] versions = new ComparableVersion[count];
    for (int i = 0; i < count; i++) versions[i] = new ComparableVersion(lines.get(i));
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < count; i++) {
      out.append(versions[i].getCanonical());
      for (int k = 1; k <= NEIGHBOURS; k++) {
        out.append('\t').append(Integer.signum(versions[i].compareTo(versions[(i + k) % count])));
      }
      out.append('\n');
    }
    System.out.print(out);
  }
}
